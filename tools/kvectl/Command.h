#pragma once
// kvectl's commands. Each command is one entry of the command table: its name, what it takes,
// one line of help and the function that runs it. A family of commands lives in its own file,
// tools/kvectl/<Family>Commands.cpp, and adds each of its commands with one line:
//
//     KVECTL_COMMAND("flash", "HANDLE FILE", "writes a firmware image to a device", Flash);
//
// then the file goes into the kvectl_commands list in tools/kvectl/CMakeLists.txt (one line).
// A command that takes options of its own names them after the function (CommandOption bits):
//
//     KVECTL_COMMAND("show", "HANDLE", "shows a device's settings", Show, kJsonOption);
//
// and finds them in the context (context.json, context.Given(kVerifyOption)); the help shows them
// in the command's synopsis. Options and arguments may come in any order; "--" ends the options.
// The command function gets its arguments (the words after the command's name, options taken out)
// and a context to print through; it returns the program's exit status (kExitOk, kExitFailed,
// kExitUsage).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Json.h"

namespace kve::cli {
class TerminationSignals;
}

namespace kve::kvectl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the command ran and did not get what it was asked for
inline constexpr int kExitUsage = 2;   // bad command line

// Options a command may take besides the program's own, each an on/off switch.
enum CommandOption : unsigned {
    kJsonOption = 1u << 0,    // --json: the results as JSON (one object per line when streamed)
    kVerifyOption = 1u << 1,  // --verify: compare what was written
};

struct Command;

// What a command prints through. Data goes to `out` (the program's standard output); messages
// and errors go to standard error. The library's diagnostics are kept off both unless -v.
class Context {
public:
    Context(const Command& running, std::FILE* output, bool showDiagnostics, unsigned givenOptions = 0,
            cli::TerminationSignals* heldSignals = nullptr)
        : command(running), out(output), verbose(showDiagnostics), json((givenOptions & kJsonOption) != 0),
          options(givenOptions), signals(heldSignals) {}

    const Command& command;
    std::FILE* const out;
    const bool verbose;
    const bool json;  // --json given

    bool Given(CommandOption option) const { return (options & option) != 0; }

    // "kvectl: <command>: <message>" and a line end on standard error.
    void Message(const std::string& message) const;
    // A failed call of the library: "<what>: <cause> (status 0x........)" as a message, the cause
    // in words (StatusCause); `handle` is the interface the call was for (0: none). Returns
    // kExitFailed.
    int Failed(const std::string& what, uint32_t status, uint32_t library, uint32_t handle) const;
    // The same with the cause in words given.
    int Failed(const std::string& what, const std::string& cause, uint32_t status) const;
    // The value as one line of JSON on `out`, flushed (a line of a stream is seen as it comes).
    void PrintJson(const cli::Json& value) const;
    // Runs a write of firmware or settings with termination signals held off: a write stopped
    // half-way can leave a device without working firmware or with half its settings. A signal
    // that comes during it is acted on when the command has ended (see SignalDuringWrite).
    uint32_t HeldWrite(const std::function<uint32_t()>& write);
    // The signal that came during a held write (0: none), and whether that write succeeded.
    int SignalDuringWrite() const { return signalDuringWrite; }
    bool WriteCompleted() const { return writeCompleted; }
    // A termination signal noted so far during a held write, for a write that reports progress
    // to say it goes on (0: none).
    int PendingSignal() const;
    // A bad argument: the message and the command's usage on standard error; returns kExitUsage.
    int Usage(const std::string& message) const;
    // DeviceLib_Initialize; says so and returns false when the library does not start.
    bool StartLibrary() const;
    // A number argument, parsed strictly; on an error prints why with the usage.
    std::optional<uint64_t> Number(const std::string& text, const char* what, uint64_t min,
                                   uint64_t max) const;

private:
    unsigned options;
    cli::TerminationSignals* signals;
    int signalDuringWrite = 0;
    bool writeCompleted = false;
};

// The cause of a library status in words, for the interface `handle` (0: none) of `library`
// (DLLIB_*): "no interface 7" when no interface has that handle, otherwise what the status says.
std::string StatusCause(uint32_t status, uint32_t library, uint32_t handle);
// The same after a firmware operation of this thread, with the library's own account of what failed
// when it gave one ("…: reading the image file: open: No such file or directory (error 2)").
std::string FirmwareCause(uint32_t status, uint32_t library, uint32_t handle);

struct Command {
    using Function = int (*)(Context& context, const std::vector<std::string>& arguments);
    Command(const char* commandName, const char* synopsis, const char* help, Function function,
            unsigned commandOptions = 0)
        : name(commandName), arguments(synopsis), summary(help), run(function), options(commandOptions) {}

    const char* name;
    const char* arguments;  // synopsis of the arguments that follow the name ("SECONDS", "FILE [HANDLE]")
    const char* summary;    // one line of help
    Function run;
    unsigned options;       // CommandOption bits: the options it takes
};

// A stream of one chunk: type word, length word, the payload, padded with zeros to 4 bytes.
inline std::vector<uint8_t> OneChunk(uint32_t type, const void* payload, uint32_t length) {
    std::vector<uint8_t> stream(8 + (length + 3) / 4 * 4, 0);
    std::memcpy(stream.data(), &type, 4);
    std::memcpy(stream.data() + 4, &length, 4);
    if (length > 0) std::memcpy(stream.data() + 8, payload, length);
    return stream;
}

// The command table. Entries are added before main runs (KVECTL_COMMAND) and listed by name.
class CommandTable {
public:
    static CommandTable& Instance();
    bool Add(const Command& command);
    const Command* Find(const std::string& name) const;
    std::vector<Command> Sorted() const;

private:
    std::vector<Command> commands;
};

}  // namespace kve::kvectl

#define KVECTL_JOIN2(a, b) a##b
#define KVECTL_JOIN(a, b) KVECTL_JOIN2(a, b)
#define KVECTL_COMMAND(name, arguments, summary, ...)                                             \
    static const bool KVECTL_JOIN(kvectlCommand, __LINE__) [[maybe_unused]] =                      \
        ::kve::kvectl::CommandTable::Instance().Add(::kve::kvectl::Command(name, arguments, summary, __VA_ARGS__))
