// kvectl: a command-line host of the device library. The commands are in the command table
// (Command.h); this file reads the command line and runs the command.
#include <getopt.h>
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Version.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "Command.h"
#include "cli/Arguments.h"
#include "cli/TerminationSignals.h"
#include "cli/Wrap.h"
#include "platform/host/HostOutput.h"

namespace kve::kvectl {

#ifdef KVECTL_BENCH
// The program name that begins every message, usage line, help line and version report; the bench
// build uses its own name.
constexpr const char* kProgram = "kvectl-bench";
#else
constexpr const char* kProgram = "kvectl";
#endif

// A function-local static is built on first use, so a call from another file's static initializer
// gets a constructed table whatever order the files are initialized in.
CommandTable& CommandTable::Instance() {
    static CommandTable table;
    return table;
}

// Names are not checked for duplicates: with two commands of one name, both show in the help and
// Find returns the one added first.
bool CommandTable::Add(const Command& command) {
    commands.push_back(command);
    return true;
}

// A linear search in registration order. The returned pointer points into the vector, so a later
// Add that grows the vector may invalidate it.
const Command* CommandTable::Find(const std::string& name) const {
    for (const Command& command : commands)
        if (name == command.name) return &command;
    return nullptr;
}

// Sorts a copy by byte order of the names, e.g. "flash" before "list", and leaves the table in
// registration order.
std::vector<Command> CommandTable::Sorted() const {
    std::vector<Command> sorted = commands;
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
    return sorted;
}

namespace {

constexpr size_t kHelpWidth = 80;
// With an 80-column width, summaries wrap at 55 characters.
constexpr size_t kHelpColumn = 25;  // where the summaries start

// The options a command may take (CommandOption), as the help shows them.
struct CommandOptionHelp {
    CommandOption option;
    const char* name;
    const char* help;
};
// Parse gets each entry's option code from its index here and drops the first two characters of
// the name, so every name must begin with "--".
constexpr CommandOptionHelp kCommandOptions[] = {
    {kJsonOption, "--json", "the results as JSON: one document, or one object per line as they come"},
    {kVerifyOption, "--verify", "compare the device's firmware with the image after writing it"},
};

// "list [--json]": the name, the command's options, its arguments.
std::string Synopsis(const Command& command) {
    std::string synopsis = command.name;
    for (const CommandOptionHelp& option : kCommandOptions)
        if ((command.options & option.option) != 0) synopsis += std::string(" [") + option.name + "]";
    // An empty arguments string adds nothing, so a synopsis never ends with a blank.
    if (command.arguments[0] != '\0') synopsis += std::string(" ") + command.arguments;
    return synopsis;
}

// One entry of a help list: the term in the first column and the text wrapped beside it from
// kHelpColumn on, or starting on the next line when the term reaches that far.
void PrintEntry(std::FILE* to, const std::string& term, const std::string& text) {
    std::string line = "  " + term;
    // Example: "  -v, --verbose" is 15 characters, and 15 + 2 ≤ 25 keeps the text beside it; a
    // 24-character line would need 26, so the term gets a line of its own.
    if (line.size() + 2 > kHelpColumn) {  // at least two blanks between the term and the text
        std::fprintf(to, "%s\n", line.c_str());
        line.clear();
    }
    for (const std::string& piece : cli::WrapLine(text, kHelpWidth - kHelpColumn)) {
        // For the first piece this pads the term out to the column; after the clear, it indents
        // each later piece by 25 blanks.
        line.resize(kHelpColumn, ' ');
        std::fprintf(to, "%s%s\n", line.c_str(), piece.c_str());
        line.clear();
    }
}

// Text wrapped to the help's width, each line after `indent`.
void PrintWrapped(std::FILE* to, const std::string& text, const char* indent) {
    // An empty indent gives the full 80 columns; "  " gives 78.
    for (const std::string& piece : cli::WrapLine(text, kHelpWidth - std::string(indent).size()))
        std::fprintf(to, "%s%s\n", indent, piece.c_str());
}

void PrintHelp(std::FILE* to) {
    std::fprintf(to,
                 "usage: %s [-v | --log FILE] COMMAND [ARGUMENTS]\n"
                 "       %s COMMAND --help\n"
                 "       %s --help | --version\n"
                 "Works with the maker's USB devices through the KVEdevice library.\n\n"
                 "Commands:\n",
                 kProgram, kProgram, kProgram);
    // The sorted copy lists commands by name whatever order they were registered in.
    for (const Command& command : CommandTable::Instance().Sorted()) PrintEntry(to, Synopsis(command), command.summary);
    std::fprintf(to, "\nOptions (anywhere on the command line; --log=FILE as well; -- ends them):\n");
    PrintEntry(to, "-v, --verbose", "show the library's diagnostics on standard error");
    PrintEntry(to, "--log FILE", "append the library's diagnostics to FILE");
    for (const CommandOptionHelp& option : kCommandOptions)
        PrintEntry(to, option.name, std::string(option.help) + " (commands showing " + option.name + ")");
    PrintEntry(to, "-h, --help", "show this help, or a command's, and exit");
    PrintEntry(to, "--version", "show the version and exit");
    std::fputc('\n', to);
    PrintWrapped(to,
                 "Results go to standard output, messages to standard error; the library's "
                 "diagnostics are dropped unless -v or --log. A write of firmware or settings is "
                 "not stopped by an interrupt or a termination request: the program ends after it.",
                 "");
    PrintWrapped(to,
                 "Exit status: 0 done, 1 failed, 2 bad command line, 128+N ended by signal N after a "
                 "write.",
                 "");
}

// Lists only the options this command takes, below its usage line and summary.
void PrintCommandHelp(std::FILE* to, const Command& command) {
    const std::string usage = std::string("usage: ") + kProgram + " " + Synopsis(command);
    std::fprintf(to, "%s\n", usage.c_str());
    PrintWrapped(to, command.summary, "  ");
    for (const CommandOptionHelp& option : kCommandOptions)
        if ((command.options & option.option) != 0) PrintEntry(to, option.name, option.help);
}

int BadCommandLine(const std::string& message) {
    // Returns the usage exit status so callers can return it directly.
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kExitUsage;
}

std::string StatusCode(uint32_t status) {
    char code[16];
    // "0x" plus eight hex digits plus the NUL take 11 of the 16 bytes; e.g. status 5 gives
    // "0x00000005".
    std::snprintf(code, sizeof code, "0x%08X", status);
    return code;
}

int Version(Context& context, const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return context.Usage("unexpected argument " + arguments[0]);
    if (context.json)
        context.PrintJson(cli::Json::Object({{"program", kProgram}, {"version", KVEDEVICE_VERSION_STRING}}));
    else
        std::fprintf(context.out, "%s (KVEdevice) %s\n", kProgram, KVEDEVICE_VERSION_STRING);
    return kExitOk;
}

}  // namespace

// Run maps --version to this command, so both paths print the same text.
KVECTL_COMMAND("version", "", "shows the program's version (as --version does)", Version, kJsonOption);

void Context::Message(const std::string& message) const {
    // Example: "kvectl: version: unexpected argument x".
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, command.name, message.c_str());
}

int Context::Usage(const std::string& message) const {
    Message(message);
    std::fprintf(stderr, "usage: %s %s\n", kProgram, Synopsis(command).c_str());
    return kExitUsage;
}

// Returns kExitFailed through the other overload, with StatusCause's text as the cause.
int Context::Failed(const std::string& what, uint32_t status, uint32_t library, uint32_t handle) const {
    return Failed(what, StatusCause(status, library, handle), status);
}

int Context::Failed(const std::string& what, const std::string& cause, uint32_t status) const {
    // The message reads what, then cause, then "(status 0x…)".
    Message(what + ": " + cause + " (status " + StatusCode(status) + ")");
    return kExitFailed;
}

void Context::PrintJson(const cli::Json& value) const {
    std::fprintf(out, "%s\n", value.Text().c_str());
    // Each document is flushed at once so one-object-per-line output reaches a reader as it comes.
    std::fflush(out);
}

// Without a signals object, for example the Context Run builds only to report a misplaced option,
// the write runs unguarded.
uint32_t Context::HeldWrite(const std::function<uint32_t()>& write) {
    if (signals == nullptr) return write();
    signals->Hold(true);
    const uint32_t status = write();
    signals->Hold(false);
    // Only the first write after which a signal is pending is recorded; later writes keep that
    // signal and its completion flag, which Run reports in the exit status.
    if (signalDuringWrite == 0 && signals->Pending() != 0) {
        signalDuringWrite = signals->Pending();
        writeCompleted = status == 0;
    }
    return status;
}

// 0 when there is no signals object.
int Context::PendingSignal() const { return signals != nullptr ? signals->Pending() : 0; }

bool Context::StartLibrary() const {
    const uint32_t status = DeviceLib_Initialize();
    if (status == 0) return true;
    // A failure is told as a device-library error with handle 0, and the caller gets false.
    Failed("the device library did not start", status, DLLIB_HID, 0);
    return false;
}

std::optional<uint64_t> Context::Number(const std::string& text, const char* what, uint64_t min,
                                        uint64_t max) const {
    std::string error;
    const auto value = cli::ParseNumber(text, min, max, error);
    // On a bad number the usage message is already printed; the caller gets no value and should
    // return the usage status.
    if (!value) Usage(std::string(what) + ": " + error);
    return value;
}

namespace {

// Codes of the long options without a short form.
enum : int { kLogCode = 256, kVersionCode, kFirstCommandOptionCode };

struct CommandLine {
    // The later of -v and --log decides where diagnostics go; logPath stays set after a later -v.
    platform::DiagnosticsTarget diagnostics = platform::DiagnosticsTarget::Discard;
    std::string logPath;
    bool help = false;
    bool version = false;
    unsigned options = 0;               // CommandOption bits given
    std::vector<std::string> operands;  // the command and its arguments
};

// Reads the options wherever they are, up to "--"; what is not an option is an operand. Returns
// the exit status of a bad command line, after saying what is wrong, or nothing.
std::optional<int> Parse(int argc, char** argv, CommandLine& line) {
    // Codes 256 and 257 belong to --log and --version; command options follow from 258, so --json
    // is 258 and --verify is 259.
    std::vector<option> table = {
        {"verbose", no_argument, nullptr, 'v'},
        {"log", required_argument, nullptr, kLogCode},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionCode},
    };
    // "+ 2" skips "--", so getopt sees "json" and "verify".
    for (size_t i = 0; i < std::size(kCommandOptions); ++i)
        table.push_back({kCommandOptions[i].name + 2, no_argument, nullptr, kFirstCommandOptionCode + static_cast<int>(i)});
    // getopt_long needs an all-zero entry to end the table.
    table.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;  // the messages are ours
    // "-": operands come back in order as option 1, whatever the environment asks of the order;
    // ":": a missing value is told apart from an unknown option.
    for (int code; (code = getopt_long(argc, argv, "-:hv", table.data(), nullptr)) != -1;) {
        switch (code) {
        case 1: line.operands.push_back(optarg); break;
        case 'h': line.help = true; break;
        case 'v': line.diagnostics = platform::DiagnosticsTarget::StandardError; break;
        case kLogCode:
            // "--log=" gives an empty value, which is refused like a missing one.
            if (optarg[0] == '\0') return BadCommandLine("--log needs a file name");
            line.logPath = optarg;
            line.diagnostics = platform::DiagnosticsTarget::File;
            break;
        case kVersionCode: line.version = true; break;
        case ':': return BadCommandLine("--log needs a file name");  // the only option with a value
        case '?':
            // optopt: 0 for an unknown long option, the code of a known one given a value it does
            // not take, or the character of an unknown short option.
            if (optopt == 0) return BadCommandLine(std::string("unknown option ") + argv[optind - 1]);
            // Example: "--json=yes" gives optopt 258 and "--json takes no value"; "--verbose=1"
            // gives optopt 'v'.
            if (optopt == 'v' || optopt == 'h' || optopt >= 256) {
                const std::string word = argv[optind - 1];
                return BadCommandLine(word.substr(0, word.find('=')) + " takes no value");
            }
            // Example: "-x" gives "unknown option -x".
            return BadCommandLine(std::string("unknown option -") + static_cast<char>(optopt));
        // Example: code 259 is index 1, kVerifyOption; repeating an option sets the same bit
        // again.
        default: line.options |= kCommandOptions[code - kFirstCommandOptionCode].option; break;
        }
    }
    // Whatever follows "--" is an operand, even when it starts with "-".
    for (int next = optind; next < argc; ++next) line.operands.push_back(argv[next]);
    return std::nullopt;
}

int Run(int argc, char** argv) {
    CommandLine line;
    if (const auto status = Parse(argc, argv, line)) return *status;
    // --version replaces any operands, so "kvectl --version list" runs version with no arguments,
    // and with --help it shows the version command's help.
    if (line.version) line.operands = {"version"};
    if (line.operands.empty()) {
        // --help alone prints the full help to standard output and exits 0; an empty command line
        // is a usage error.
        if (!line.help) return BadCommandLine("no command given");
        PrintHelp(stdout);
        return kExitOk;
    }
    const Command* command = CommandTable::Instance().Find(line.operands[0]);
    if (command == nullptr) return BadCommandLine("unknown command " + line.operands[0]);
    // --help after a known command shows its help instead of running it, whatever arguments
    // follow.
    if (line.help) {
        PrintCommandHelp(stdout, *command);
        return kExitOk;
    }
    const std::vector<std::string> arguments(line.operands.begin() + 1, line.operands.end());
    for (const CommandOptionHelp& option : kCommandOptions) {
        // This Context exists only so Usage can name the command and its synopsis.
        if ((line.options & option.option) != 0 && (command->options & option.option) == 0)
            return Context(*command, stdout, false).Usage(std::string("no option ") + option.name + " here");
    }

    std::string error;
    std::FILE* out = platform::SeparateProgramOutput(line.diagnostics, line.logPath, error);
    // Nothing has run yet, so the failure is reported with the plain program prefix and exit
    // status 1.
    if (out == nullptr) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFailed;
    }
    cli::TerminationSignals signals;
    Context context(*command, out, line.diagnostics != platform::DiagnosticsTarget::Discard, line.options,
                    &signals);
    const int status = command->run(context, arguments);
    // The flush result is taken before the exit status is decided, so a failed write of results
    // can still change it.
    const bool flushed = std::fflush(out) == 0;
    // A signal held during a write outranks the command's own status; the help gives this status
    // as 128+N.
    if (const int signal = context.SignalDuringWrite()) {
        context.Message(std::string("ended by the ") + cli::TerminationSignals::Name(signal) +
                        " received during the write (the write " +
                        (context.WriteCompleted() ? "completed" : "did not complete") + ")");
        return cli::kExitSignalBase + signal;
    }
    // A failed flush turns success into failure but leaves an existing failure status unchanged.
    if (!flushed && status == kExitOk) return kExitFailed;
    return status;
}

}  // namespace

}  // namespace kve::kvectl

int main(int argc, char** argv) { return kve::kvectl::Run(argc, argv); }
