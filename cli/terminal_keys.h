// Single keys from the terminal while a command runs: the standard input taken out of line mode
// and echo, and given back as it was on every way out (see terminal_modes.h). Ctrl-C and the
// other signal keys keep working; Ctrl-Z is switched off while the keys are read, since a program
// stopped in the middle of a song would leave its notes sounding.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cli/terminal_modes.h"

namespace cli {

enum class Key { kNone, kSpace, kLeft, kRight, kMetronome, kQuit, kOther };

// Turns the bytes a terminal sends into keys: arrows as CSI or SS3 sequences (with or without
// modifiers: ESC [ 1 ; 5 C is still right), which may arrive split over several reads.
class KeyDecoder {
  public:
    void add(const char* bytes, size_t length) { pending_.append(bytes, length); }
    // The next whole key, or kNone while nothing (or only the start of a sequence) waits.
    Key next();
    // A sequence's start that waited long enough is a key of its own (Escape pressed alone).
    void flush();
    bool waiting() const { return !pending_.empty(); }

  private:
    std::string pending_;
};

class TerminalKeys {
  public:
    // Takes the keys when the standard input is a terminal and this program is in its
    // foreground; otherwise nothing changes and active() is false.
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool active() const { return active_; }
    // Waits up to wait for a key (sleeps the whole time when not active).
    Key next(std::chrono::milliseconds wait);

  private:
    TerminalModes modes_;
    bool active_ = false;
    bool closed_ = false;  // the terminal hung up: nothing more to read
    KeyDecoder decoder_;
    std::chrono::steady_clock::time_point escapeSince_{};
};

}  // namespace cli
