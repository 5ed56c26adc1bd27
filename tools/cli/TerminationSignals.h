#pragma once
// The termination signals of a terminal program (interrupt, terminate, hang-up). Outside a held
// stretch they end the program as they would by default; while held (a write of firmware or
// settings that must not stop half-way) they are only noted, and the program acts on them when the
// stretch is over: it ends with kExitSignalBase + the signal's number (130 for an interrupt).
// Shared by the terminal updater and kvectl.
namespace kve::cli {

inline constexpr int kExitSignalBase = 128;


class TerminationSignals {
public:
    // Installs the handlers; the destructor puts the previous ones back.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    void Hold(bool on);
    bool Held() const;
    // The first signal that came while held (0: none).
    int Pending() const;

    static const char* Name(int signal);
};

}  // namespace kve::cli
