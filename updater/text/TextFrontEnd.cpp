#include "TextFrontEnd.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/UpdaterTexts.h"

namespace kve::updater {

namespace {

constexpr int kBarWidth = 40;

// Prints a label and a text of one or more lines, the further lines indented under the first.
void PrintItem(std::ostream& out, const char* label, const std::string& text) {
    out << label;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out << text.substr(start, end - start) << '\n';
        if (end == std::string::npos) break;
        start = end + 1;
        if (start < text.size() && text[start] != '\n') out << "          ";
    }
}

std::string ButtonLine(const DialogState& state) {
    return "[ " + state.buttonText + " ]" + (state.buttonEnabled ? "" : " (disabled)");
}

}  // namespace

TextFrontEnd::TextFrontEnd(const Edition& edition, TextOptions options, DeviceLibraryCalls& library,
                           UpdaterClock& clock, std::istream& in, std::ostream& out)
    : edition(edition), options(options), in(in), out(out), updater(edition, model, clock, library) {
    shown = model.State();
}

TextFrontEnd::~TextFrontEnd() { model.SetObserver(nullptr); }

const char* TextFrontEnd::Usage() {
    return "usage: TavrinSystemUpdate-text [--yes] [--timeout SECONDS] [--padflash]\n"
           "  Brings the Tavrin controller's firmware up to date. The firmware image\n"
           "  TavrinSTM8_v045_1554E4h.bin is read from the current directory.\n"
           "  --yes            start the update when it is offered and close at the end without\n"
           "                   asking; after an update, wait for the controller to be turned off\n"
           "                   and on and show its new versions\n"
           "  --timeout N      with --yes, give up after N seconds\n"
           "  --padflash       behave as the earlier build, padflash\n"
           "The library's diagnostics and the progress percentages go to standard output, the\n"
           "updater's display to standard error.\n";
}

std::optional<TextOptions> TextFrontEnd::ParseArguments(int argc, char** argv,
                                                        std::string& message) {
    TextOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--yes" || argument == "-y") {
            options.yes = true;
        } else if (argument == "--padflash") {
            options.earlierBuild = true;
        } else if (argument == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || value > 86400) {
                message = std::string("bad --timeout value: ") + argv[i] + "\n" + Usage();
                return std::nullopt;
            }
            options.timeoutSeconds = static_cast<unsigned>(value);
        } else {
            message = (argument == "--help" || argument == "-h")
                          ? std::string(Usage())
                          : "unknown argument: " + argument + "\n" + Usage();
            return std::nullopt;
        }
    }
    return options;
}

void TextFrontEnd::EndProgressLine() {
    if (!progressLine) return;
    out << '\n';
    progressLine = false;
}

void TextFrontEnd::Print(const std::string& text) {
    std::lock_guard<std::mutex> hold(outputLock);
    EndProgressLine();
    out << text;
    out.flush();
}

void TextFrontEnd::Display(const DialogState& state) {
    std::lock_guard<std::mutex> hold(outputLock);
    if (state.status != shown.status) {
        EndProgressLine();
        out << '\n';
        PrintItem(out, "status:   ", state.status);
    }
    if (state.activity != shown.activity && !state.activity.empty()) {
        EndProgressLine();
        PrintItem(out, "activity: ", state.activity);
    }
    if (state.buttonText != shown.buttonText || state.buttonEnabled != shown.buttonEnabled) {
        EndProgressLine();
        PrintItem(out, "button:   ", ButtonLine(state));
    }
    if (state.progress != shown.progress) {
        const int filled = state.progress * kBarWidth / 100;
        out << "\rprogress: [" << std::string(static_cast<size_t>(filled), '#')
            << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] ";
        out.width(3);
        out << state.progress << " %";
        progressLine = true;
    }
    out.flush();
    shown = state;
    {
        std::lock_guard<std::mutex> hold(lock);
        revision = state.revision;
    }
    changed.notify_all();
}

bool TextFrontEnd::WaitForChange(uint64_t seen, bool limited,
                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock);
    const auto moved = [&] { return revision > seen; };
    if (!limited) {
        changed.wait(hold, moved);
        return true;
    }
    return changed.wait_until(hold, deadline, moved);
}

std::optional<std::string> TextFrontEnd::Ask(const char* prompt) {
    Print(prompt);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<int> TextFrontEnd::Act(const DialogState& state) {
    if (!state.buttonEnabled) return std::nullopt;
    const bool close = state.buttonRole == kRoleClose;
    if (close && options.yes && state.phase == DialogPhase::Complete) {
        Print("          (waiting for the controller to be turned off and on)\n");
        return std::nullopt;
    }
    if (!options.yes) {
        const auto answer = Ask(close ? "Press Enter to close: "
                                      : "Press Enter to start the update, or q and Enter to quit: ");
        if (!answer || (!close && *answer == "q")) return kExitQuit;
        // The dialog may have moved on while the question was open.
        const DialogState now = model.State();
        if (!now.buttonEnabled || now.buttonRole != state.buttonRole) return std::nullopt;
    }
    const ButtonOutcome outcome = updater.OnUpdateButton([](std::function<void()> task) { task(); });
    if (outcome == ButtonOutcome::CloseDialog)
        return model.State().phase == DialogPhase::Error ? kExitError : kExitDone;
    if (outcome == ButtonOutcome::NoController) {
        Print(std::string(texts::kNoControllerCaption) + ": " + texts::kNoControllerMessage + "\n");
    }
    return std::nullopt;
}

int TextFrontEnd::Run() {
    const bool limited = options.yes && options.timeoutSeconds > 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    model.SetObserver([this](const DialogState& state) { Display(state); });
    // The dialog's initial texts are replaced before it shows; so they are here.
    std::ostringstream header;
    header << texts::kCaption << " - " << texts::kTitle << " (" << edition.programName << ' '
           << kFileVersion << ")\n";
    Print(header.str());
    updater.InitDialog();
    if (edition.startsAfterShow) updater.Startup();

    uint64_t handled = 0;
    int result = kExitTimedOut;
    for (;;) {
        const DialogState state = model.State();
        if (state.revision != handled) {
            handled = state.revision;
            if (const auto exit = Act(state)) {
                result = *exit;
                break;
            }
            if (stateHook) stateHook(state);
            continue;  // acting may itself have changed the dialog
        }
        if (!WaitForChange(handled, limited, deadline)) {
            Print("timed out after " + std::to_string(options.timeoutSeconds) + " s\n");
            break;
        }
    }
    model.SetObserver(nullptr);
    Print("");
    return result;
}

}  // namespace kve::updater
