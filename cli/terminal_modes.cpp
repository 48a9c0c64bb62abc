#include "cli/terminal_modes.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "cli/stop_signals.h"

namespace cli {

namespace {

// What the handlers need, set before they are installed and read only there.
termios foundModes{};
termios inForce{};
std::atomic<bool> taken{false};        // the terminal is given back on the way out
std::atomic<bool> modeApplied{false};  // a mode of ours is in force now

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction previousCrash[sizeof kCrashSignals / sizeof kCrashSignals[0]];
struct sigaction previousSuspend {};
struct sigaction previousContinue {};

bool inForeground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Safe inside a signal handler: tcgetattr and tcsetattr are async-signal-safe.
void giveBack() {
    if (taken.load() && modeApplied.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &foundModes);
}

void takeAgain() {
    if (taken.load() && !modeApplied.load() && inForeground())
        modeApplied.store(tcsetattr(STDIN_FILENO, TCSANOW, &inForce) == 0);
}

void onCrash(int signal, siginfo_t* info, void*) {
    giveBack();
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        if (kCrashSignals[i] == signal) sigaction(signal, &previousCrash[i], nullptr);
    // A signal someone sent is delivered again to what was there before; after a fault, the
    // instruction runs again on return and faults into it.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

void onSuspend(int) {
    // The mode in force may be one a line editor set itself: that one comes back on SIGCONT.
    if (modeApplied.load()) tcgetattr(STDIN_FILENO, &inForce);
    giveBack();
    raise(SIGSTOP);
}

void onContinue(int) {
    takeAgain();
}

void install(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, previous);
}

void handlersAsTheyWere() {
    quill::beforeAbruptEnd(nullptr);
    sigaction(SIGTSTP, &previousSuspend, nullptr);
    sigaction(SIGCONT, &previousContinue, nullptr);
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        sigaction(kCrashSignals[i], &previousCrash[i], nullptr);
    taken.store(false);
}

}  // namespace

TerminalModes::TerminalModes() {
    if (taken.load() || isatty(STDIN_FILENO) == 0 || !inForeground()) return;
    if (tcgetattr(STDIN_FILENO, &foundModes) != 0) return;
    inForce = foundModes;
    taken.store(true);
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(kCrashSignals[i], &action, &previousCrash[i]);
    }
    // A suspension the parent switched off stays off.
    sigaction(SIGTSTP, nullptr, &previousSuspend);
    if (previousSuspend.sa_handler != SIG_IGN) install(SIGTSTP, onSuspend, &previousSuspend);
    install(SIGCONT, onContinue, &previousContinue);
    quill::beforeAbruptEnd(giveBack);
    active_ = true;
}

TerminalModes::~TerminalModes() {
    if (!active_) return;
    giveBack();
    handlersAsTheyWere();
}

const termios& TerminalModes::asItWas() const {
    return foundModes;
}

bool TerminalModes::apply(const termios& mode) {
    if (!active_ || !inForeground()) return false;
    // Blocked while it changes, so that a suspension in between finds the mode whole.
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &suspend, &before);
    inForce = mode;
    const bool done = tcsetattr(STDIN_FILENO, TCSANOW, &inForce) == 0;
    modeApplied.store(done || modeApplied.load());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return done;
}

bool TerminalModes::applied() {
    return modeApplied.load();
}

void neverWait(termios& mode) {
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
}

TerminalInput readTerminal(char* bytes, size_t size, std::chrono::milliseconds wait) {
    TerminalInput input;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled < 0) {
        input.failed = errno != EINTR;
        return input;
    }
    if (polled == 0) return input;  // the time passed
    input.hungUp = (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if ((ready.revents & POLLIN) == 0) return input;
    const ssize_t n = read(STDIN_FILENO, bytes, size);
    if (n < 0) {
        input.failed = errno != EINTR && errno != EAGAIN;
        return input;
    }
    // Nothing after all, when a signal key emptied the input between the poll and the read.
    input.bytes = static_cast<size_t>(n);
    return input;
}

}  // namespace cli
