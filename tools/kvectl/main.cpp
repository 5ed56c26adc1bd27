// kvectl: a command-line host of the device library. The commands are in the command table
// (Command.h); this file reads the options before the command and runs it.
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Version.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "cli/Arguments.h"
#include "platform/host/HostOutput.h"

namespace kve::kvectl {

#ifdef KVECTL_BENCH
constexpr const char* kProgram = "kvectl-bench";
#else
constexpr const char* kProgram = "kvectl";
#endif

CommandTable& CommandTable::Instance() {
    static CommandTable table;
    return table;
}

bool CommandTable::Add(const Command& command) {
    commands.push_back(command);
    return true;
}

const Command* CommandTable::Find(const std::string& name) const {
    for (const Command& command : commands)
        if (name == command.name) return &command;
    return nullptr;
}

std::vector<Command> CommandTable::Sorted() const {
    std::vector<Command> sorted = commands;
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
    return sorted;
}

void Context::Message(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

int Context::Usage(const std::string& message) const {
    Message(message);
    std::fprintf(stderr, "usage: %s %s %s\n", kProgram, command.name, command.arguments);
    return kExitUsage;
}

bool Context::StartLibrary() const {
    const uint32_t status = DeviceLib_Initialize();
    if (status == 0) return true;
    char text[16];
    std::snprintf(text, sizeof text, "%x", status);
    Message(std::string("the device library did not start (status ") + text + ")");
    return false;
}

std::optional<uint64_t> Context::Number(const std::string& text, const char* what, uint64_t min,
                                        uint64_t max) const {
    std::string error;
    const auto value = cli::ParseNumber(text, min, max, error);
    if (!value) Usage(std::string(what) + ": " + error);
    return value;
}

namespace {

void PrintHelp(std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [-v | --log FILE] COMMAND [ARGUMENTS]\n"
                 "       %s COMMAND --help\n"
                 "       %s --help | --version\n"
                 "Works with the maker's USB devices through the KVEdevice library.\n\n"
                 "Commands:\n",
                 kProgram, kProgram, kProgram);
    for (const Command& command : CommandTable::Instance().Sorted()) {
        const std::string synopsis = std::string(command.name) + " " + command.arguments;
        std::fprintf(to, "  %-22s %s\n", synopsis.c_str(), command.summary);
    }
    std::fprintf(to,
                 "\nOptions:\n"
                 "  -v, --verbose          show the library's diagnostics on standard error\n"
                 "  --log FILE             append the library's diagnostics to FILE\n"
                 "  -h, --help             show this help and exit\n"
                 "  --version              show the version and exit\n\n"
                 "Results go to standard output, messages to standard error; the library's\n"
                 "diagnostics are dropped unless -v or --log. Exit status: 0 done, 1 failed,\n"
                 "2 bad command line.\n");
}

int BadCommandLine(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kExitUsage;
}

int Run(int argc, char** argv) {
    platform::DiagnosticsTarget diagnostics = platform::DiagnosticsTarget::Discard;
    std::string logPath;
    int next = 1;
    for (; next < argc; ++next) {
        const std::string option = argv[next];
        if (option == "-h" || option == "--help") {
            PrintHelp(stdout);
            return kExitOk;
        }
        if (option == "--version") {
            std::printf("%s (KVEdevice) %s\n", kProgram, KVEDEVICE_VERSION_STRING);
            return kExitOk;
        }
        if (option == "-v" || option == "--verbose") {
            diagnostics = platform::DiagnosticsTarget::StandardError;
        } else if (option == "--log") {
            if (next + 1 >= argc) return BadCommandLine("--log needs a file name");
            logPath = argv[++next];
            diagnostics = platform::DiagnosticsTarget::File;
        } else if (!option.empty() && option[0] == '-') {
            return BadCommandLine("unknown option " + option);
        } else {
            break;
        }
    }
    if (next >= argc) return BadCommandLine("no command given");
    const Command* command = CommandTable::Instance().Find(argv[next]);
    if (command == nullptr) return BadCommandLine(std::string("unknown command ") + argv[next]);
    std::vector<std::string> arguments(argv + next + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "-h" || argument == "--help") {
            std::printf("usage: %s %s %s\n  %s\n", kProgram, command->name, command->arguments,
                        command->summary);
            return kExitOk;
        }
    }

    std::string error;
    std::FILE* out = platform::SeparateProgramOutput(diagnostics, logPath, error);
    if (out == nullptr) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    Context context(*command, out, diagnostics != platform::DiagnosticsTarget::Discard);
    const int status = command->run(context, arguments);
    if (std::fflush(out) != 0 && status == kExitOk) return kExitFailed;
    return status;
}

}  // namespace

}  // namespace kve::kvectl

int main(int argc, char** argv) { return kve::kvectl::Run(argc, argv); }
