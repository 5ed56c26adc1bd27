#pragma once
// The updater for terminals: the same sequence as the dialog, with the dialog's changes printed as
// they happen and a progress bar. The action button becomes a prompt, or is pressed by itself
// with --yes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ControllerUpdater.h"
#include "core/DialogModel.h"
#include "cli/TerminationSignals.h"
#include "cli/Wrap.h"

namespace kve::updater {

struct TextOptions {
    // Press "Start Update" when it is offered and "Close" once the controller is up to date or an
    // error shows. After a completed update it waits for the controller to be turned off and on
    // and for its versions to be read again.
    bool yes = false;
    // Give up after this many seconds (0: no limit). The limit holds for the whole program,
    // waits inside the library and the firmware write included.
    unsigned timeoutSeconds = 0;
    bool earlierBuild = false;  // the earlier build's texts, version reading and start-up

    // Where the library's diagnostics go (the program's own display is on standard output):
    // nowhere, standard error (--verbose) or a log file (--log FILE).
    bool verbose = false;
    std::string logPath;

    // The display: on a terminal the progress bar is redrawn in place, elsewhere progress is
    // printed as plain lines; texts are wrapped to `columns` (0: not wrapped).
    bool terminal = false;
    unsigned columns = 0;
};

// Exit codes of Run.
inline constexpr int kExitDone = 0;       // closed after completion or with the controller current
inline constexpr int kExitError = 1;      // closed in the error state
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimedOut = 3;
inline constexpr int kExitQuit = 4;       // the user quit before the end
inline constexpr int kExitTimedOutInWrite = 5;  // the time limit ended the program during the firmware write
// A termination signal that came during the firmware write ends the program after it, with
// 128 + the signal's number (130 for an interrupt).
using cli::kExitSignalBase;
using cli::TerminationSignals;
using cli::WrapLine;

class TextFrontEnd {
public:
    // Runs on the main thread with each state it goes by, after it has acted on it (unless that
    // ended the program).
    using StateHook = std::function<void(const DialogState&)>;

    TextFrontEnd(const Edition& edition, TextOptions options, DeviceLibraryCalls& library,
                 UpdaterClock& clock, std::istream& in, std::ostream& out);
    ~TextFrontEnd();

    void SetStateHook(StateHook hook) { stateHook = std::move(hook); }
    // How the program ends when the time limit runs out while the updater is stuck in the library
    // (start-up, firmware write): by default at once, with the status, without the usual clean-up
    // (the library's threads are still at work).
    using ExitHook = std::function<void(int status)>;
    void SetExitHook(ExitHook hook) { exitHook = std::move(hook); }
    int Run();

    // Parses the command line; nullopt with a message on an error or for --help and --version
    // (which set *informational: the message is the program's output, and it succeeded).
    static std::optional<TextOptions> ParseArguments(int argc, char** argv, std::string& message,
                                                     bool* informational = nullptr);
    static const char* Usage();

private:
    void Display(const DialogState& state);
    void Print(const std::string& text);
    // A line of the program's own, wrapped and indented like the dialog's texts.
    void Note(const std::string& text);
    // Prints a label and a text of one or more lines, wrapped to the width, the further lines
    // indented under the first (with the output lock held).
    void PrintItem(const char* label, const std::string& text);
    void DrawProgress(int position);  // with the output lock held
    void EndProgressLine();           // with the output lock held
    // Watches the time limit and the signals held during the firmware write, from its own thread.
    void Supervise(std::chrono::steady_clock::time_point deadline);
    // The press of the action button; a press that starts the update holds termination signals
    // until the firmware write has ended.
    ButtonOutcome Press();
    bool WaitForChange(uint64_t seen, bool limited, std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> Ask(const char* prompt);
    // Acts on the state; returns an exit code when the program is to end.
    std::optional<int> Act(const DialogState& state);

    const Edition& edition;
    TextOptions options;
    std::istream& in;
    std::ostream& out;
    DialogModel model;
    ControllerUpdater updater;
    StateHook stateHook;
    ExitHook exitHook;
    TerminationSignals* signals = nullptr;  // while Run runs

    std::mutex outputLock;  // one writer of `out` at a time
    std::mutex lock;
    std::condition_variable changed;
    uint64_t revision = 0;
    DialogState shown;          // what has been printed
    bool progressLine = false;  // the progress bar's line is open (terminal)
    int progressMade = 0;       // the highest position reported
    int progressPrinted = 0;    // the last position printed as a plain line
    bool finished = false;      // Run has ended (guarded by `lock`)
    bool signalAnnounced = false;
};

}  // namespace kve::updater
