// kvectl's engine commands: the engine driver's defaults, a macro or a command binding from a small
// text description, and fired command bindings as they come. On the bench build, engine-fire makes
// the virtual engine driver fire bindings.
//
// Events: button:N (N = 1, 2, 4, ... 128) and key:USAGE (HID keyboard usage, decimal) are presses,
// with ":up" for the release; wheel:up and wheel:down are one wheel step; value:N carries a plain
// value.
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"

#ifdef KVECTL_BENCH
#include "platform/sim/Scenario.h"
#endif

namespace kve::kvectl {

namespace {

// The upper bound of SECONDS, one day, as the help line of engine-watch states.
constexpr uint64_t kMaxWatchSeconds = 86400;
// The maximum number of events after the trigger; the usage message in Macro repeats the 128.
constexpr size_t kMaxMacroEvents = 128;

using Bytes = std::vector<uint8_t>;

// Low byte first: 0x01020304 is appended as 04 03 02 01.
void PutU32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A host's raw event (kind, usage page, code, value) from its text; nullopt after a usage message.
std::optional<Bytes> ParseEvent(const Context& context, const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        // Without a colon, colon - start is huge, so substr takes the rest of the text. Empty
        // parts are kept: "button:" gives "button" and "", which Number rejects as missing.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // The defaults stay for the event kinds that do not set them: wheel and value keep page 1 and
    // code 0.
    uint8_t kind = 0, page = 1;
    uint64_t code = 0, value = 1;
    // Three parts count only when the third is "up". "key:4:down" is neither a press nor a release
    // and ends as not an event.
    const bool release = parts.size() == 3 && parts[2] == "up";
    const bool pressOrRelease = parts.size() == 2 || release;
    if (parts[0] == "button" && pressOrRelease) {
        // Number prints its own usage message, so failing here only returns nullopt.
        const auto bit = context.Number(parts[1], "button", 1, 128);
        if (!bit) return std::nullopt;
        kind = 0;
        code = *bit;
        value = release ? 0 : 1;
    } else if (parts[0] == "key" && pressOrRelease) {
        const auto usage = context.Number(parts[1], "key usage", 1, 0xFFFF);
        if (!usage) return std::nullopt;
        kind = 2;
        page = 7;
        code = *usage;
        value = release ? 0 : 1;
    } else if (parts[0] == "wheel" && parts.size() == 2 && (parts[1] == "up" || parts[1] == "down")) {
        kind = 1;
        // One step: up carries 1, down carries 0.
        value = parts[1] == "up" ? 1 : 0;
    } else if (parts[0] == "value" && parts.size() == 2) {
        // The range is the full 32 bits, so the cast to uint32_t before PutU32 loses nothing.
        const auto number = context.Number(parts[1], "value", 0, 0xFFFFFFFF);
        if (!number) return std::nullopt;
        kind = 4;
        value = *number;
    } else {
        context.Usage("not an event: " + text);
        return std::nullopt;
    }
    // Eight bytes: kind, page, code low byte, code high byte, then the value little-endian.
    // key:4:up gives 02 07 04 00 00 00 00 00. Button bits up to 128 fit in the low byte.
    Bytes raw{kind, page, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
    PutU32(raw, static_cast<uint32_t>(value));
    return raw;
}

// OneChunk adds an 8-byte type and length header and pads the payload to 4 bytes. Event payloads
// are multiples of 4, so they get no padding.
Bytes Chunk(uint32_t type, const Bytes& payload) {
    return OneChunk(type, payload.data(), static_cast<uint32_t>(payload.size()));
}

// Writes the stream as an engine command (settings of the engine driver and of the device: held
// against termination signals); says what the library answered when it fails.
int Send(Context& context, uint32_t handle, Bytes stream, const char* what) {
    if (!context.StartLibrary()) return kExitFailed;
    // The write runs with termination signals held off. A signal that comes during it is acted on
    // only after the command has ended.
    const uint32_t status = context.HeldWrite(
        [&] { return DeviceLib_Write(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size())); });
    // The message gives the library's cause for this handle, such as an unknown interface.
    if (status != 0) return context.Failed(what, status, DLLIB_KVE, handle);
    std::fprintf(context.out, "%s: done\n", what);
    return kExitOk;
}

std::optional<uint32_t> Handle(const Context& context, const std::string& text) {
    // Handle 0 is refused here; only Restore sends to handle 0, with no interface.
    const auto handle = context.Number(text, "HANDLE", 1, 0xFFFFFFFF);
    if (!handle) return std::nullopt;
    return static_cast<uint32_t>(*handle);
}

int Restore(Context& context, const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return context.Usage("unexpected argument " + arguments[0]);
    // An empty chunk: the chunk type alone asks for the restore.
    return Send(context, 0, Chunk(DLTID_RESTOREDRIVERDEFAULTS, {}), "restoring the driver's defaults");
}

int Clear(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return context.Usage("one HANDLE");
    const auto handle = Handle(context, arguments[0]);
    if (!handle) return kExitUsage;
    Bytes stream = Chunk(DLTID_CLEARMACROS, {});
    const Bytes bindings = Chunk(DLTID_CLEARKVECOMMANDS, {});
    // The two chunks go out as one stream in a single held write: macros are cleared first, then
    // bindings.
    stream.insert(stream.end(), bindings.begin(), bindings.end());
    return Send(context, *handle, stream, "clearing macros and bindings");
}

int Macro(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return context.Usage("a HANDLE and a TRIGGER at least");
    // The size was checked to be at least 2 first, so the unsigned subtraction cannot wrap.
    if (arguments.size() - 2 > kMaxMacroEvents) return context.Usage("at most 128 events");
    const auto handle = Handle(context, arguments[0]);
    if (!handle) return kExitUsage;
    Bytes payload;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const auto event = ParseEvent(context, arguments[i]);
        if (!event) return kExitUsage;
        payload.insert(payload.end(), event->begin(), event->end());
        // The payload is the trigger, a 32-bit event count, then the events. "5 button:1 key:4
        // key:4:up" gives 8 + 4 + 16 = 28 bytes, and a 36-byte stream with the header.
        if (i == 1) PutU32(payload, static_cast<uint32_t>(arguments.size() - 2));
    }
    return Send(context, *handle, Chunk(DLTID_ADDMACRO, payload), "adding the macro");
}

int Bind(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) return context.Usage("HANDLE TRIGGER ID");
    const auto handle = Handle(context, arguments[0]);
    if (!handle) return kExitUsage;
    auto payload = ParseEvent(context, arguments[1]);
    if (!payload) return kExitUsage;
    // Capped at 0x7FFFFFFF, so the id stays positive when OnCommand reads it back as an int32_t.
    const auto id = context.Number(arguments[2], "ID", 0, 0x7FFFFFFF);
    if (!id) return kExitUsage;
    // A binding's payload is 12 bytes: the 8-byte trigger event, then the id.
    PutU32(*payload, static_cast<uint32_t>(*id));
    return Send(context, *handle, Chunk(DLTID_ADDKVECOMMAND, *payload), "adding the binding");
}

// Fired command ids, printed as they come (on the library's listener thread): "command 3", or
// {"command": 3} with --json.
std::mutex g_outLock;
std::FILE* g_out = nullptr;
bool g_json = false;
// Atomic because Fire polls it without taking g_outLock while the listener thread increments it.
std::atomic<unsigned> g_fired{0};

void OnCommand(DeviceInfo*, void* id) {
    int32_t command;
    // The first 4 bytes of the callback's data are read as a signed id; memcpy avoids assuming
    // alignment.
    std::memcpy(&command, id, sizeof command);
    std::lock_guard<std::mutex> hold(g_outLock);
    if (g_json) std::fprintf(g_out, "%s\n", cli::Json::Object({{"command", command}}).Text().c_str());
    else std::fprintf(g_out, "command %d\n", command);
    std::fflush(g_out);
    // Counted after the line is flushed, so Fire sees each id only once it is printed.
    ++g_fired;
}

bool Listen(Context& context) {
    if (!context.StartLibrary()) return false;
    {
        std::lock_guard<std::mutex> hold(g_outLock);
        g_out = context.out;
        g_json = context.json;
    }
    // The stream and mode are stored under the lock before registering, so the first fired command
    // already has somewhere to go.
    DeviceLib_SetCallback(DLCB_KVECOMMAND, OnCommand);
    return true;
}

void StopListening() { DeviceLib_SetCallback(DLCB_KVECOMMAND, nullptr); }

int Watch(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return context.Usage(arguments.empty() ? "how many seconds?" : "too many arguments");
    const auto seconds = context.Number(arguments[0], "SECONDS", 1, kMaxWatchSeconds);
    if (!seconds) return kExitUsage;
    if (!Listen(context)) return kExitFailed;
    // The reports arrive on the library's listener thread; this thread only waits out the time.
    std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    StopListening();
    return kExitOk;
}

#ifdef KVECTL_BENCH
int Fire(Context& context, const std::vector<std::string>& arguments) {
    // At least one id, and no more than 100 in one run.
    if (arguments.empty() || arguments.size() > 100) return context.Usage("one to 100 IDs");
    std::vector<uint32_t> ids;
    for (const std::string& argument : arguments) {
        const auto id = context.Number(argument, "ID", 0, 0x7FFFFFFF);
        if (!id) return kExitUsage;
        ids.push_back(static_cast<uint32_t>(*id));
    }
    if (!Listen(context)) return kExitFailed;
    // The bench's virtual engine driver fires the ids, and the library passes each one to
    // OnCommand.
    kve::sim::DefaultEngineDriver()->Fire(ids);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 2 ms until every id is counted or 10 s have passed.
    while (g_fired < ids.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    StopListening();
    // Fewer reports than ids means the library did not deliver some in time.
    if (g_fired < ids.size()) {
        context.Message("the library did not report every fired command within 10 s");
        return kExitFailed;
    }
    return kExitOk;
}
#endif

}  // namespace

// The commands without kJsonOption print text only and refuse --json.
KVECTL_COMMAND("engine-restore", "", "restores the engine driver's defaults", Restore);
KVECTL_COMMAND("engine-clear", "HANDLE", "clears a device's macros and command bindings", Clear);
KVECTL_COMMAND("engine-macro", "HANDLE TRIGGER [EVENT...]",
               "adds a macro (events: button:N[:up] key:USAGE[:up] wheel:up|down value:N)", Macro);
KVECTL_COMMAND("engine-bind", "HANDLE TRIGGER ID", "binds a command id to a trigger event", Bind);
KVECTL_COMMAND("engine-watch", "SECONDS", "reports fired command bindings for SECONDS (1 to 86400)", Watch, kJsonOption);
#ifdef KVECTL_BENCH
// Registered only in the bench build, where the virtual engine driver exists.
KVECTL_COMMAND("engine-fire", "ID...", "makes the bench's engine driver fire these command ids", Fire, kJsonOption);
#endif

}  // namespace kve::kvectl
