/*
 * Keeps the held flag and the first pending signal in lock-free atomics that both the handler and
 * TerminationSignals use. The constructor installs one handler for SIGINT, SIGTERM and, where
 * defined, SIGHUP, and saves the previous handlers, which the destructor puts back. While held,
 * the handler only records the signal; otherwise it restores the default action and raises the
 * signal again, so the program ends as it would have.
 */
#include "TerminationSignals.h"

#include <atomic>
#include <csignal>

namespace kve::cli {

namespace {

std::atomic<bool> g_held{false};
std::atomic<int> g_pending{0};
// A signal handler may only touch lock-free atomics, so the build fails where these are not.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler uses the flags");

const int kSignals[] = {
    SIGINT, SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};
using Handler = void (*)(int);
// Indexed like kSignals: entry i is what signal kSignals[i] had before.
Handler g_previous[sizeof kSignals / sizeof kSignals[0]];

extern "C" void OnTerminationSignal(int signal) {
    if (g_held.load()) {
        int none = 0;
        // Exchanging only from 0 keeps the first signal; later ones during the same hold are
        // dropped.
        g_pending.compare_exchange_strong(none, signal);
        std::signal(signal, OnTerminationSignal);  // where handlers are reset on delivery
        return;
    }
    // Going back to the default action before raising makes the signal end the program instead of
    // entering this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

TerminationSignals::TerminationSignals() {
    // Cleared so a signal noted under an earlier instance does not carry over.
    g_pending = 0;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        g_previous[i] = std::signal(kSignals[i], OnTerminationSignal);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (g_previous[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
    }
}

TerminationSignals::~TerminationSignals() {
    // Released before the old handlers return, so a signal arriving meanwhile ends the program
    // instead of being noted with no one left to act on it.
    g_held = false;
    // When installing failed (SIG_ERR), there is no previous handler to put back, so the default
    // action is restored.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        std::signal(kSignals[i], g_previous[i] == SIG_ERR ? SIG_DFL : g_previous[i]);
}

void TerminationSignals::Hold(bool on) { g_held = on; }
bool TerminationSignals::Held() const { return g_held.load(); }
int TerminationSignals::Pending() const { return g_pending.load(); }

const char* TerminationSignals::Name(int signal) {
    switch (signal) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "termination request";
#ifdef SIGHUP
    case SIGHUP: return "hang-up";
#endif
    default: return "signal";
    }
}

}  // namespace kve::cli
