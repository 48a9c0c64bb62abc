#include "cli/stop_signals.h"

#include <atomic>
#include <csignal>

namespace quill {

namespace {

// Every signal that would end the program unseen and may be caught: the temporary output would
// stay beside its target and a MIDI port keep its notes sounding.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

std::atomic<int> firstSignal{0};
std::atomic<void (*)()> stopHook{nullptr};
std::atomic<void (*)()> abruptEndHook{nullptr};

static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int signal) {
    int none = 0;
    if (!firstSignal.compare_exchange_strong(none, signal)) {
        // Every later write to a closed pipe fails with EPIPE and is reported where it is made;
        // only a signal that someone sent ends the program at once.
        if (signal == SIGPIPE) return;
        // The second: as the signal would have ended the program by default.
        if (void (*restore)() = abruptEndHook.load(); restore != nullptr) restore();
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    if (void (*hook)() = stopHook.load(); hook != nullptr) hook();
}

}  // namespace

void installStopSignals(void (*onStop)()) {
    stopHook.store(onStop);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) {
        // A signal the parent made us ignore (nohup) stays ignored.
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
        sigaddset(&stops, signal);
    }
    // A closed pipe stops the command like the others, also where the parent ignored SIGPIPE:
    // its writes fail either way, and a script that prints in a loop must still end.
    sigaction(SIGPIPE, &action, nullptr);
    sigaddset(&stops, SIGPIPE);
    // Taken from here on, also one that came while they were blocked.
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void beforeAbruptEnd(void (*restore)()) {
    abruptEndHook.store(restore);
}

void blockStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals)
        sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

int stopSignal() {
    return firstSignal.load();
}

int statusAfterSignals(int status) {
    const int signal = stopSignal();
    // Output that could not be written ends a command with 1, as a full disk does.
    if (signal == SIGPIPE) return status != 0 ? status : 1;
    return signal != 0 ? 128 + signal : status;
}

}  // namespace quill
