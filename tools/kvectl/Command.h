#pragma once
// kvectl's commands. Each command is one entry of the command table: its name, what it takes,
// one line of help and the function that runs it. A family of commands lives in its own file,
// tools/kvectl/<Family>Commands.cpp, and adds each of its commands with one line:
//
//     KVECTL_COMMAND("flash", "HANDLE FILE", "writes a firmware image to a device", Flash);
//
// then the file goes into the kvectl_commands list in tools/kvectl/CMakeLists.txt (one line).
// The command function gets its arguments (the words after the command's name) and a context to
// print through; it returns the program's exit status (kExitOk, kExitFailed, kExitUsage).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kve::kvectl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the command ran and did not get what it was asked for
inline constexpr int kExitUsage = 2;   // bad command line

struct Command;

// What a command prints through. Data goes to `out` (the program's standard output); messages
// and errors go to standard error. The library's diagnostics are kept off both unless -v.
class Context {
public:
    Context(const Command& running, std::FILE* output, bool showDiagnostics)
        : command(running), out(output), verbose(showDiagnostics) {}

    const Command& command;
    std::FILE* const out;
    const bool verbose;

    // "kvectl: <message>" and a line end on standard error.
    void Message(const std::string& message) const;
    // A bad argument: the message and the command's usage on standard error; returns kExitUsage.
    int Usage(const std::string& message) const;
    // DeviceLib_Initialize; says so and returns false when the library does not start.
    bool StartLibrary() const;
    // A number argument, parsed strictly; on an error prints why with the usage.
    std::optional<uint64_t> Number(const std::string& text, const char* what, uint64_t min,
                                   uint64_t max) const;
};

struct Command {
    const char* name;
    const char* arguments;  // synopsis of what follows the name ("SECONDS", "[--json]")
    const char* summary;    // one line of help
    int (*run)(Context& context, const std::vector<std::string>& arguments);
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
#define KVECTL_COMMAND(name, arguments, summary, function)                                        \
    static const bool KVECTL_JOIN(kvectlCommand, __LINE__) [[maybe_unused]] =                      \
        ::kve::kvectl::CommandTable::Instance().Add({name, arguments, summary, function})
