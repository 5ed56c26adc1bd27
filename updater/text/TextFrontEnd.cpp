/*
 * Runs the updater in a terminal. The main thread, in Run, follows the model's revisions and acts
 * on each new one through Act, by a prompt or by itself with --yes. Press runs the updater's work
 * inline, holding termination signals around a press that starts the update. Display is the
 * model's observer: it prints what changed under outputLock, then publishes the revision under
 * `lock` and wakes WaitForChange. A supervisor thread polls every 50 ms to announce a held signal
 * once, and to end the program through exitHook when the main thread is still stuck in the library
 * past the time limit.
 */
#include "TextFrontEnd.h"

#include <kvedevice/Version.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/Arguments.h"
#include "core/UpdaterTexts.h"

namespace kve::updater {

namespace {

constexpr int kBarWidth = 40;
// Each label, such as "status:   ", is exactly this wide, so further lines line up under the text.
constexpr size_t kLabelWidth = 10;  // "status:   "
constexpr size_t kNarrowest = 20;   // below this much room for text, texts are not wrapped
constexpr int kPlainProgressStep = 10;
// How long after the time limit the updater may still be busy in the library before it is ended
// without the usual clean-up.
constexpr auto kStuckGrace = std::chrono::milliseconds(500);

// For example "[ Close ] (disabled)" when the button cannot be pressed.
std::string ButtonLine(const DialogState& state) {
    return "[ " + state.buttonText + " ]" + (state.buttonEnabled ? "" : " (disabled)");
}

}  // namespace

TextFrontEnd::TextFrontEnd(const Edition& shownEdition, TextOptions chosen, DeviceLibraryCalls& library,
                           UpdaterClock& clock, std::istream& input, std::ostream& output)
    : edition(shownEdition), options(std::move(chosen)), in(input), out(output),
      updater(shownEdition, model, clock, library) {
    // The shown state starts as the model's initial state, so Display prints only what differs
    // from it.
    shown = model.State();
    // The default hook ends the process without destructors or atexit handlers, since the
    // library's threads may still be running.
    exitHook = [](int status) { std::_Exit(status); };
}

TextFrontEnd::~TextFrontEnd() { model.SetObserver(nullptr); }

const char* TextFrontEnd::Usage() {
    return "usage: TavrinSystemUpdate-text [--yes] [--timeout SECONDS] [--padflash]\n"
           "                               [-v | --log FILE]\n"
           "       TavrinSystemUpdate-text --help | --version\n"
           "  Brings the Tavrin controller's firmware up to date. The firmware image\n"
           "  TavrinSTM8_v045_1554E4h.bin is read from the current directory.\n"
           "  --yes            start the update when it is offered and close at the end\n"
           "                   without asking; after an update, wait for the controller to\n"
           "                   be turned off and on and show its new versions\n"
           "  --timeout N      end the program after N seconds (1 to 86400), whatever it is\n"
           "                   doing, the firmware write included\n"
           "  --padflash       behave as the earlier build, padflash\n"
           "  -v, --verbose    show the library's diagnostics on standard error\n"
           "  --log FILE       append the library's diagnostics to FILE\n"
           "The display goes to standard output; the library's diagnostics are dropped\n"
           "unless -v or --log. Interrupting is held off while the firmware is written.\n"
           "Exit status: 0 done, 1 closed on an error, 2 bad arguments, 3 timed out, 4 quit,\n"
           "5 timed out during the firmware write, 128+N ended by signal N after the write.\n";
}

std::optional<TextOptions> TextFrontEnd::ParseArguments(int argc, char** argv,
                                                        std::string& message, bool* informational) {
    TextOptions options;
    if (informational != nullptr) *informational = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--yes" || argument == "-y") {
            options.yes = true;
        } else if (argument == "--padflash") {
            options.earlierBuild = true;
        } else if (argument == "-v" || argument == "--verbose") {
            options.verbose = true;
        } else if ((argument == "--timeout" || argument == "--log") && i + 1 >= argc) {
            message = argument + " needs a value\n" + Usage();
            return std::nullopt;
        } else if (argument == "--log") {
            options.logPath = argv[++i];
        } else if (argument == "--timeout") {
            std::string error;
            const auto value = cli::ParseNumber(argv[++i], 1, 86400, error);
            if (!value) {
                message = "--timeout: " + error + "\n" + Usage();
                return std::nullopt;
            }
            options.timeoutSeconds = static_cast<unsigned>(*value);
        } else if (argument == "--help" || argument == "-h" || argument == "--version") {
            // --help and --version end parsing at once; any arguments after them are not checked.
            message = argument == "--version" ? std::string("TavrinSystemUpdate-text ") + kFileVersion +
                                                    " (KVEdevice " KVEDEVICE_VERSION_STRING ")\n"
                                              : std::string(Usage());
            if (informational != nullptr) *informational = true;
            return std::nullopt;
        } else {
            message = "unknown argument: " + argument + "\n" + Usage();
            return std::nullopt;
        }
    }
    // A repeated option keeps its last value. terminal and columns are not set from the command
    // line and keep their defaults.
    return options;
}

void TextFrontEnd::EndProgressLine() {
    if (progressLine) {
        out << '\n';
        progressLine = false;
    }
    // Off a terminal, a position not yet printed is printed now, so that plain output ends with
    // the highest position reached. For example, made 47 and printed 40 gives "progress: 47 %".
    if (!options.terminal && progressMade != progressPrinted) {
        out << "progress: " << progressMade << " %\n";  // the last progress made
        progressPrinted = progressMade;
    }
}

void TextFrontEnd::DrawProgress(int position) {
    // Only progress made is drawn: the reset to 0 that follows the end of a write is not, so the
    // last position shown is the last one reached.
    if (position <= progressMade) return;
    progressMade = position;
    if (options.terminal) {
        // For example, at 47: 47 * 40 / 100 = 18 '#' and 22 '.'.
        const int filled = position * kBarWidth / 100;
        out << "\rprogress: [" << std::string(static_cast<size_t>(filled), '#')
            << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] ";
        // The position is right-aligned in three characters, so the line keeps its length from 0
        // to 100 as '\r' redraws it.
        out.width(3);
        out << position << " %";
        progressLine = true;
    } else if (position / kPlainProgressStep != progressPrinted / kPlainProgressStep) {
        out << "progress: " << position << " %\n";
        progressPrinted = position;
    }
}

void TextFrontEnd::PrintItem(const char* label, const std::string& text) {
    // With 80 columns the text gets 80 - 10 - 1 = 69. Below 30 columns the width is 0.
    const size_t width =
        options.columns >= kLabelWidth + kNarrowest ? options.columns - kLabelWidth - 1 : 0;
    const std::string indent(kLabelWidth, ' ');
    bool first = true;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        for (const std::string& piece : WrapLine(line, width)) {
            // The first piece gets the label and later pieces get the indent. An empty piece is
            // printed as a bare newline, without trailing spaces.
            out << (first ? std::string(label) : piece.empty() ? std::string() : indent) << piece << '\n';
            first = false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void TextFrontEnd::Print(const std::string& text) {
    std::lock_guard<std::mutex> hold(outputLock);
    EndProgressLine();
    out << text;
    out.flush();
}

void TextFrontEnd::Note(const std::string& text) {
    std::lock_guard<std::mutex> hold(outputLock);
    EndProgressLine();
    // A blank label of the labels' width puts the program's own notes in line with the dialog's
    // texts.
    PrintItem(std::string(kLabelWidth, ' ').c_str(), text);
    out.flush();
}

void TextFrontEnd::Display(const DialogState& state) {
    std::lock_guard<std::mutex> hold(outputLock);
    const std::string indent(kLabelWidth, ' ');
    if (state.status != shown.status) {
        EndProgressLine();
        out << '\n';
        PrintItem("status:   ", state.status);
    }
    // Clearing the activity prints nothing; only a new, non-empty activity is shown.
    if (state.activity != shown.activity && !state.activity.empty()) {
        EndProgressLine();
        PrintItem("activity: ", state.activity);
    }
    if (state.buttonText != shown.buttonText || state.buttonEnabled != shown.buttonEnabled) {
        EndProgressLine();
        PrintItem("button:   ", ButtonLine(state));
    }
    // The note is printed once, when the state first enters Installing.
    if (state.phase == DialogPhase::Installing && shown.phase != DialogPhase::Installing) {
        EndProgressLine();
        PrintItem(indent.c_str(), "(interrupting is held off until the firmware write has ended)");
    }
    if (state.progress != shown.progress) DrawProgress(state.progress);
    out.flush();
    // The revision is published only after the output is done, so the main thread never acts on a
    // state that has not yet been printed.
    shown = state;
    {
        std::lock_guard<std::mutex> seen(lock);
        revision = state.revision;
    }
    changed.notify_all();
}

bool TextFrontEnd::WaitForChange(uint64_t seen, bool limited,
                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock);
    const auto moved = [&] { return revision > seen; };
    if (!limited) {
        // The predicate covers a change that came before the wait and any spurious wake-up.
        changed.wait(hold, moved);
        return true;
    }
    // False only when the deadline passes with no revision newer than the one seen.
    return changed.wait_until(hold, deadline, moved);
}

std::optional<std::string> TextFrontEnd::Ask(const char* prompt) {
    Print(prompt);
    std::string line;
    // At end of input or on a read error there is no answer, which Act takes as quitting.
    if (!std::getline(in, line)) return std::nullopt;
    return line;
}

ButtonOutcome TextFrontEnd::Press() {
    const bool starts = model.State().buttonRole == kRoleStartUpdate;
    if (starts) signals->Hold(true);
    // The runner calls each task at once on this thread, so the press returns only after the work
    // it starts, the firmware write included, has ended.
    const ButtonOutcome outcome = updater.OnUpdateButton([](std::function<void()> task) { task(); });
    if (starts) signals->Hold(false);
    return outcome;
}

std::optional<int> TextFrontEnd::Act(const DialogState& state) {
    if (!state.buttonEnabled) return std::nullopt;
    const bool close = state.buttonRole == kRoleClose;
    // With --yes, the Close offered after a completed update is not pressed. The loop goes on to
    // the states that follow the controller being turned off and on.
    if (close && options.yes && state.phase == DialogPhase::Complete) {
        Note("(waiting for the controller to be turned off and on)");
        return std::nullopt;
    }
    if (!options.yes) {
        const auto answer = Ask(close ? "Press Enter to close: "
                                      : "Press Enter to start the update, or q and Enter to quit: ");
        // Only the start prompt accepts q. At the close prompt any line closes, and end of input
        // quits at either prompt.
        if (!answer || (!close && *answer == "q")) return kExitQuit;
        // The dialog may have moved on while the question was open.
        const DialogState now = model.State();
        // If the button changed role or was disabled meanwhile, nothing is pressed and the loop
        // acts on the newer state.
        if (!now.buttonEnabled || now.buttonRole != state.buttonRole) return std::nullopt;
    }
    const ButtonOutcome outcome = Press();
    // A signal held during the write ends the program after it with 128 + N, for example 130 for
    // an interrupt.
    if (const int signal = signals->Pending()) {
        const bool completed = model.State().phase == DialogPhase::Complete;
        Note(std::string("ended by the ") + TerminationSignals::Name(signal) +
             " received during the firmware write" +
             (completed ? " (the update completed)" : " (the update did not complete)"));
        return kExitSignalBase + signal;
    }
    if (outcome == ButtonOutcome::CloseDialog)
        return model.State().phase == DialogPhase::Error ? kExitError : kExitDone;
    if (outcome == ButtonOutcome::NoController) {
        Print(std::string(texts::kNoControllerCaption) + ": " + texts::kNoControllerMessage + "\n");
    }
    return std::nullopt;
}

void TextFrontEnd::Supervise(std::chrono::steady_clock::time_point deadline) {
    const bool limited = options.timeoutSeconds > 0;
    std::unique_lock<std::mutex> hold(lock);
    while (!finished) {
        // The poll wakes every 50 ms, and also when Display or Run notify.
        changed.wait_for(hold, std::chrono::milliseconds(50));
        if (finished) break;
        if (signals->Pending() != 0 && !signalAnnounced) {
            signalAnnounced = true;
            // `lock` is released first because Note takes outputLock, and Display takes `lock`
            // while it holds outputLock. Holding both here in the other order could deadlock.
            hold.unlock();
            Note(std::string("(") + TerminationSignals::Name(signals->Pending()) +
                 " received: the firmware write goes on to its end, as stopping it half-way would "
                 "leave the controller without working firmware; the updater ends after it)");
            hold.lock();
        }
        // The main thread's own wait ends at the deadline. If Run has still not finished 500 ms
        // later, the main thread must be stuck inside the library.
        if (limited && std::chrono::steady_clock::now() >= deadline + kStuckGrace) {
            // The main thread is held up inside the library (its own wait would have ended it).
            const bool writing = signals->Held();
            hold.unlock();
            Note("timed out after " + std::to_string(options.timeoutSeconds) + " s" +
                 (writing ? " during the firmware write: the update did not complete. Turn the "
                            "controller off and on and run the update again."
                          : ""));
            exitHook(writing ? kExitTimedOutInWrite : kExitTimedOut);
            // Reached only if the hook returns instead of ending the process.
            return;
        }
    }
}

int TextFrontEnd::Run() {
    const bool limited = options.timeoutSeconds > 0;
    // Without a limit this deadline is never used, because limited is false in both waits.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    TerminationSignals held;
    // The signal holder lives on Run's stack; the pointer is cleared only after the supervisor,
    // which reads it, has joined.
    signals = &held;
    std::thread supervisor([this, deadline] { Supervise(deadline); });
    // The observer is set before InitDialog, so the dialog's first changes are printed too.
    model.SetObserver([this](const DialogState& state) { Display(state); });
    // The dialog's initial texts are replaced before it shows; so they are here.
    std::ostringstream header;
    header << texts::kCaption << " - " << texts::kTitle << " (" << edition.programName << ' '
           << kFileVersion << ")\n";
    Print(header.str());
    updater.InitDialog();
    // Start-up runs inline on the main thread, so the loop begins only after it returns.
    if (edition.startsAfterShow) updater.Startup();

    uint64_t handled = 0;
    // This stays the result only when the wait below times out.
    int result = kExitTimedOut;
    for (;;) {
        const DialogState state = model.State();
        // Changes that came while acting collapse into the latest state, and each revision is
        // acted on at most once.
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
            Note("timed out after " + std::to_string(options.timeoutSeconds) + " s");
            break;
        }
    }
    // With the observer removed, no Display can print after the closing output.
    model.SetObserver(nullptr);
    // The empty print still ends an open progress bar line, or prints the last plain progress.
    Print("");
    {
        std::lock_guard<std::mutex> hold(lock);
        // Setting finished under `lock` means the supervisor sees it on its check after waking and
        // ends its loop.
        finished = true;
    }
    changed.notify_all();
    supervisor.join();
    signals = nullptr;
    return result;
}

}  // namespace kve::updater
