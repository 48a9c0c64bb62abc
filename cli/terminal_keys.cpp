#include "cli/terminal_keys.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace cli {

namespace {

// A sequence longer than this without its final byte is no key a terminal sends.
constexpr size_t kLongestSequence = 32;
// How long the start of a sequence waits for the rest before it counts as Escape alone.
constexpr auto kSequencePatience = std::chrono::milliseconds(60);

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
    if (!modes_.active()) return;
    termios forKeys = modes_.asItWas();
    // Signals stay: Ctrl-C stops as it always does. Nothing typed is shown.
    forKeys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    neverWait(forKeys);
    forKeys.c_cc[VSUSP] = _POSIX_VDISABLE;
    active_ = modes_.apply(forKeys);
}

TerminalKeys::~TerminalKeys() {
    // Keys typed and not yet read were meant for the song, not for the shell that comes next.
    if (active_ && TerminalModes::applied()) tcflush(STDIN_FILENO, TCIFLUSH);
}

Key TerminalKeys::next(std::chrono::milliseconds wait) {
    if (Key key = decoder_.next(); key != Key::kNone) return key;
    // In the background (after a SIGCONT there) a read would stop the program: no keys then.
    if (!active_ || closed_ || !TerminalModes::applied()) {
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
    char bytes[64];
    const TerminalInput input = readTerminal(bytes, sizeof bytes, wait);
    // Hung up: nothing more will come, and the SIGHUP that follows ends the command.
    if (input.hungUp || input.failed) closed_ = true;
    if (input.bytes == 0) return Key::kNone;
    decoder_.add(bytes, input.bytes);
    const Key key = decoder_.next();
    if (!decoder_.waiting()) escapeSince_ = {};
    return key;
}

}  // namespace cli
