// The terminal at the standard input, taken over by a command and given back as it was on every
// way out: the destructor on a normal end, an error or an exception; a stop signal that ends the
// program at once, a crash signal and a suspension (SIGTSTP) from their handlers. SIGCONT takes
// it again in the mode that was in force when it stopped. One at a time in a program.
//
// And its input read so that a read never waits: a Ctrl-C (or another signal key) between the
// poll and the read empties the input, and a read that waited for more would hold the program
// past its stop until the next key.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>

namespace cli {

class TerminalModes {
  public:
    // Takes the terminal when the standard input is one and this program is in its foreground;
    // otherwise nothing changes and active() is false.
    TerminalModes();
    ~TerminalModes();
    TerminalModes(const TerminalModes&) = delete;
    TerminalModes& operator=(const TerminalModes&) = delete;

    bool active() const { return active_; }
    // The modes it found, which it gives back.
    const termios& asItWas() const;
    // Puts mode in force (in the foreground only); false when it could not.
    bool apply(const termios& mode);
    // Whether a mode of this program's is in force: not while suspended, nor in the background
    // after a SIGCONT there, where a read would stop the program.
    static bool applied();

  private:
    bool active_ = false;
};

// Makes a mode's reads return at once with what there is, which may be nothing.
void neverWait(termios& mode);

// What one wait for the terminal's input gave.
struct TerminalInput {
    size_t bytes = 0;     // read; 0 when the wait passed, a signal came or a signal key emptied it
    bool hungUp = false;  // nothing more will come
    bool failed = false;  // the input cannot be read
};

// Waits up to wait for the standard input and reads up to size bytes of what is there, in a mode
// that neverWait made.
TerminalInput readTerminal(char* bytes, size_t size, std::chrono::milliseconds wait);

}  // namespace cli
