// kvectl's mouse-family commands: the current profile and its record, switching profiles, and the
// counts per inch of a profile's steps, through the library's mouse-family chunks.
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Z5Api.h>

#include <cstring>
#include <string>
#include <vector>

#include "Command.h"

namespace kve::kvectl {

namespace {

constexpr uint64_t kMaxHandle = 0xFFFFFFFFu;
constexpr uint64_t kMaxCpi = 0xFFFF;

// The payload starts after the chunk header. That is where a request's bytes go and where a read's
// answer lands.
uint8_t* PayloadOf(std::vector<uint8_t>& stream) { return stream.data() + DEVICECHUNK_HEADER_SIZE; }

// Reports any nonzero status through the context with the Z5 library and handle, so the words
// match that family. The return value only says whether the status was 0.
bool Succeeded(const Context& context, uint32_t status, const char* what, uint32_t handle) {
    if (status == 0) return true;
    context.Failed(what, status, DLLIB_Z5, handle);
    return false;
}

// Reads are sent directly, while writes go through Write below.
uint32_t Read(uint32_t handle, std::vector<uint8_t>& stream) {
    return DeviceLib_Read(handle, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size()));
}

// A write of the mouse's settings, held against termination signals.
uint32_t Write(Context& context, uint32_t handle, std::vector<uint8_t>& stream) {
    return context.HeldWrite(
        [&] { return DeviceLib_Write(handle, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size())); });
}

bool ReadCurrent(const Context& context, uint32_t handle, uint8_t& number) {
    // A one-byte placeholder gives the chunk room for the one-byte answer read back into it.
    const uint8_t unused = 0;
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILEID, &unused, 1);
    if (!Succeeded(context, Read(handle, stream), "reading the current profile number", handle)) return false;
    number = PayloadOf(stream)[0];
    return true;
}

bool ReadRecord(const Context& context, uint32_t handle, uint8_t number, PROFILE_T& record) {
    // Byte 1 selects the profile; the record lands from byte 1 on.
    uint8_t request[1 + sizeof(PROFILE_T)] = {0, number};
    // The request is sized one byte plus a whole record, so the answer fits. The record is then
    // copied from offset 1.
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILET, request, sizeof request);
    if (!Succeeded(context, Read(handle, stream), "reading the profile", handle)) return false;
    std::memcpy(&record, PayloadOf(stream) + 1, sizeof record);
    return true;
}

// Each step's CPI is stored low byte first, so {0x20, 0x03} gives 800.
unsigned Cpi(const PROFILE_T& record, unsigned step) { return record.cpi[step][0] | record.cpi[step][1] << 8; }

unsigned Steps(const PROFILE_T& record) {
    // Clamps the count the device reports, so a count above Z5_CPI_STEPS never indexes past the
    // cpi array.
    return record.cpiStepCount <= Z5_CPI_STEPS ? record.cpiStepCount : Z5_CPI_STEPS;
}

std::string Name(const PROFILE_T& record) {
    std::string name;
    for (uint8_t c : record.name) {
        if (c == 0) break;
        // Stops at the first zero byte or at the end of the array, and turns any non-printable
        // byte into '?' so the output stays printable.
        name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return name;
}

// The record as text, or as one JSON object with --json.
void PrintRecord(const Context& context, const PROFILE_T& record, bool current) {
    // Eight bytes hold '#', six hex digits and the terminating NUL.
    char led[8];
    std::snprintf(led, sizeof led, "#%02X%02X%02X", record.ledColor[0], record.ledColor[1], record.ledColor[2]);
    if (context.json) {
        std::vector<cli::Json> cpi;
        for (unsigned step = 0; step < Steps(record); ++step) cpi.push_back(Cpi(record, step));
        context.PrintJson(cli::Json::Object({{"number", record.number},
                                             {"current", current},
                                             {"name", Name(record)},
                                             {"cpi", cli::Json::Array(cpi)},
                                             {"activeCpiStep", record.activeCpiStep},
                                             {"pollingIntervalMs", record.pollingInterval},
                                             {"liftOffDistanceTenthMm", record.liftOffDistance},
                                             {"ledColor", led},
                                             {"ledEffect", record.ledEffect}}));
        return;
    }
    std::FILE* out = context.out;
    std::fprintf(out, "profile %u%s  \"%s\"\n", record.number, current ? " (current)" : "", Name(record).c_str());
    std::fprintf(out, "  cpi");
    for (unsigned step = 0; step < Steps(record); ++step)
        std::fprintf(out, " %s%u", step == record.activeCpiStep ? "*" : "", Cpi(record, step));
    // Lift-off is stored in tenths of a millimetre, so 15 prints as "1.5 mm".
    std::fprintf(out, "\n  polling interval %u ms, lift-off %u.%u mm, led %s effect %u\n", record.pollingInterval,
                 record.liftOffDistance / 10, record.liftOffDistance % 10, led, record.ledEffect);
}

// mouse-profile HANDLE [NUMBER]
int Profile(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > 2)
        return context.Usage(arguments.empty() ? "which handle?" : "too many arguments");
    const auto handle = context.Number(arguments[0], "HANDLE", 1, kMaxHandle);
    if (!handle) return kExitUsage;
    std::optional<uint64_t> wanted;
    if (arguments.size() == 2) {
        wanted = context.Number(arguments[1], "NUMBER", 0, Z5_PROFILE_COUNT - 1);
        if (!wanted) return kExitUsage;
    }
    if (!context.StartLibrary()) return kExitFailed;
    const auto device = static_cast<uint32_t>(*handle);
    // The switch is written first, and the current number is then read back, so the output shows
    // what the mouse reports rather than what was asked for.
    if (wanted) {
        const auto number = static_cast<uint8_t>(*wanted);
        std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILEID, &number, 1);
        if (!Succeeded(context, Write(context, device, stream), "switching profiles", device)) return kExitFailed;
    }
    uint8_t current = 0;
    PROFILE_T record;
    // The short-circuit skips the record read when the current number could not be read.
    if (!ReadCurrent(context, device, current) || !ReadRecord(context, device, current, record)) return kExitFailed;
    PrintRecord(context, record, true);
    return kExitOk;
}

// mouse-cpi HANDLE NUMBER STEP CPI
int SetCpi(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 4) return context.Usage("expected HANDLE NUMBER STEP CPI");
    const auto handle = context.Number(arguments[0], "HANDLE", 1, kMaxHandle);
    if (!handle) return kExitUsage;
    const auto number = context.Number(arguments[1], "NUMBER", 0, Z5_PROFILE_COUNT - 1);
    if (!number) return kExitUsage;
    const auto step = context.Number(arguments[2], "STEP", 0, Z5_CPI_STEPS - 1);
    if (!step) return kExitUsage;
    // CPI is limited to 1 through 0xFFFF, so it fits the two bytes of a step.
    const auto cpi = context.Number(arguments[3], "CPI", 1, kMaxCpi);
    if (!cpi) return kExitUsage;
    if (!context.StartLibrary()) return kExitFailed;
    const auto device = static_cast<uint32_t>(*handle);
    PROFILE_T record;
    // Read, modify, write: only the one step's two bytes change, and the rest of the record goes
    // back as the mouse gave it.
    if (!ReadRecord(context, device, static_cast<uint8_t>(*number), record)) return kExitFailed;
    record.cpi[*step][0] = static_cast<uint8_t>(*cpi);
    record.cpi[*step][1] = static_cast<uint8_t>(*cpi >> 8);
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILET, &record, sizeof record);  // byte 0 selects the profile
    if (!Succeeded(context, Write(context, device, stream), "writing the profile", device)) return kExitFailed;
    // Both numbers are read back after the write, so the output shows what the mouse now holds.
    // The profile is marked current only when it is the mouse's current one.
    uint8_t current = 0;
    if (!ReadCurrent(context, device, current) || !ReadRecord(context, device, static_cast<uint8_t>(*number), record))
        return kExitFailed;
    PrintRecord(context, record, current == *number);
    return kExitOk;
}

}  // namespace

KVECTL_COMMAND("mouse-profile", "HANDLE [NUMBER]",
               "shows the mouse's current profile; with NUMBER (0 to 4) makes that one current first", Profile,
               kJsonOption);
KVECTL_COMMAND("mouse-cpi", "HANDLE NUMBER STEP CPI",
               "sets the counts per inch of one step (0 to 4) of a mouse profile and shows it", SetCpi,
               kJsonOption);

}  // namespace kve::kvectl
