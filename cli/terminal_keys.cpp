#include "cli/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "cli/stop_signals.h"

namespace cli {

namespace {

// A sequence longer than this without its final byte is no key a terminal sends.
constexpr size_t kLongestSequence = 32;
// How long the start of a sequence waits for the rest before it counts as Escape alone.
constexpr auto kSequencePatience = std::chrono::milliseconds(60);

// What the handlers need, set before they are installed and read only there.
termios asItWas{};
termios forKeys{};
std::atomic<bool> taken{false};    // keys were taken: the terminal is given back on the way out
std::atomic<bool> applied{false};  // the key mode is in force now

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction previousCrash[sizeof kCrashSignals / sizeof kCrashSignals[0]];
struct sigaction previousSuspend {};
struct sigaction previousContinue {};

bool inForeground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Safe inside a signal handler: tcsetattr is async-signal-safe.
void giveBack() {
    if (taken.load() && applied.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &asItWas);
}

void takeAgain() {
    if (taken.load() && !applied.load() && inForeground())
        applied.store(tcsetattr(STDIN_FILENO, TCSANOW, &forKeys) == 0);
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

Key KeyDecoder::next() {
    while (!pending_.empty()) {
        const auto first = static_cast<unsigned char>(pending_[0]);
        if (first == 0x1B) {
            if (pending_.size() < 2) return Key::kNone;
            if (pending_[1] != '[' && pending_[1] != 'O') {
                pending_.erase(0, 1);  // Escape alone, or Alt with a key
                return Key::kOther;
            }
            // Parameters and intermediates, then the final byte.
            size_t end = 2;
            while (end < pending_.size() && end < kLongestSequence &&
                   static_cast<unsigned char>(pending_[end]) >= 0x20 &&
                   static_cast<unsigned char>(pending_[end]) <= 0x3F)
                ++end;
            if (end >= kLongestSequence) {
                pending_.erase(0, end);
                return Key::kOther;
            }
            if (end >= pending_.size()) return Key::kNone;
            const char final = pending_[end];
            pending_.erase(0, end + 1);
            if (final == 'C') return Key::kRight;
            if (final == 'D') return Key::kLeft;
            return Key::kOther;
        }
        pending_.erase(0, 1);
        switch (first) {
            case ' ':
                return Key::kSpace;
            case 'm':
            case 'M':
                return Key::kMetronome;
            case 'q':
            case 'Q':
                return Key::kQuit;
            default:
                return Key::kOther;
        }
    }
    return Key::kNone;
}

void KeyDecoder::flush() {
    if (!pending_.empty() && pending_[0] == 0x1B) pending_.erase(0, 1);
}

TerminalKeys::TerminalKeys() {
    if (taken.load() || isatty(STDIN_FILENO) == 0 || !inForeground()) return;
    if (tcgetattr(STDIN_FILENO, &asItWas) != 0) return;
    forKeys = asItWas;
    // Signals stay: Ctrl-C stops as it always does. Nothing typed is shown.
    forKeys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    // A read never waits: a Ctrl-C between the poll and the read empties the input, and a read
    // that waited for more would hold the command past its stop.
    forKeys.c_cc[VMIN] = 0;
    forKeys.c_cc[VTIME] = 0;
    forKeys.c_cc[VSUSP] = _POSIX_VDISABLE;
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
    takeAgain();
    active_ = applied.load();
    if (!active_) handlersAsTheyWere();
}

TerminalKeys::~TerminalKeys() {
    if (!active_) return;
    // Keys typed and not yet read were meant for the song, not for the shell that comes next.
    if (applied.load()) tcflush(STDIN_FILENO, TCIFLUSH);
    giveBack();
    handlersAsTheyWere();
}

Key TerminalKeys::next(std::chrono::milliseconds wait) {
    if (Key key = decoder_.next(); key != Key::kNone) return key;
    // In the background (after a SIGCONT there) a read would stop the program: no keys then.
    if (!active_ || closed_ || !applied.load()) {
        std::this_thread::sleep_for(wait);
        return Key::kNone;
    }
    if (decoder_.waiting()) {
        const auto now = std::chrono::steady_clock::now();
        if (escapeSince_ == std::chrono::steady_clock::time_point{}) escapeSince_ = now;
        if (now - escapeSince_ >= kSequencePatience) {
            decoder_.flush();
            escapeSince_ = {};
            if (Key key = decoder_.next(); key != Key::kNone) return key;
        }
        wait = std::min(wait,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kSequencePatience));
    }
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled <= 0) return Key::kNone;  // the time passed, or a signal came
    // Hung up: nothing more will come, and the SIGHUP that follows ends the command.
    if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) closed_ = true;
    if ((ready.revents & POLLIN) == 0) return Key::kNone;
    char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) return Key::kNone;  // nothing after all: emptied by a signal key
    decoder_.add(bytes, static_cast<size_t>(n));
    const Key key = decoder_.next();
    if (!decoder_.waiting()) escapeSince_ = {};
    return key;
}

}  // namespace cli
