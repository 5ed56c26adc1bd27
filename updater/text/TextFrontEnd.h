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

#include "core/ControllerUpdater.h"
#include "core/DialogModel.h"

namespace kve::updater {

struct TextOptions {
    // Press "Start Update" when it is offered and "Close" once the controller is up to date or an
    // error shows. After a completed update it waits for the controller to be turned off and on
    // and for its versions to be read again.
    bool yes = false;
    // Give up after this many seconds (0: no limit). Only --yes runs are limited.
    unsigned timeoutSeconds = 0;
    bool earlierBuild = false;  // the earlier build's texts, version reading and start-up
};

// Exit codes of Run.
inline constexpr int kExitDone = 0;       // closed after completion or with the controller current
inline constexpr int kExitError = 1;      // closed in the error state
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimedOut = 3;
inline constexpr int kExitQuit = 4;       // the user quit before the end

class TextFrontEnd {
public:
    // Runs on the main thread with each state it goes by, after it has acted on it (unless that
    // ended the program).
    using StateHook = std::function<void(const DialogState&)>;

    TextFrontEnd(const Edition& edition, TextOptions options, DeviceLibraryCalls& library,
                 UpdaterClock& clock, std::istream& in, std::ostream& out);
    ~TextFrontEnd();

    void SetStateHook(StateHook hook) { stateHook = std::move(hook); }
    int Run();

    // Parses the command line; nullopt with a message on an error or for --help.
    static std::optional<TextOptions> ParseArguments(int argc, char** argv, std::string& message);
    static const char* Usage();

private:
    void Display(const DialogState& state);
    void Print(const std::string& text);
    void EndProgressLine();  // with the output lock held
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

    std::mutex outputLock;  // one writer of `out` at a time
    std::mutex lock;
    std::condition_variable changed;
    uint64_t revision = 0;
    DialogState shown;          // what has been printed
    bool progressLine = false;  // the progress bar's line is open
};

}  // namespace kve::updater
