// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2 as the commands take them: one path for
// all. The first such
// signal is recorded (and passed to a stop hook, if one is set); the command then stops, silences
// the notes, shuts down and ends with 128 + the signal's number. A second one ends the program at
// once, as the signal would by default. SIGPIPE, a closed pipe at the standard output, takes the
// same path once and never ends the program at once; the command then ends with status 1.
#pragma once

namespace quill {

// Installs the handlers; a command calls this before it reads its input, so that a signal while
// a file loads ends the command the same way. onStop runs inside the handler: it may only do
// what is safe there (set an atomic flag). A signal ignored when the program started (nohup)
// stays ignored; the others are unblocked, so one that came while they were blocked is taken now.
void installStopSignals(void (*onStop)() = nullptr);

// Sets what runs inside the handler just before a second stop signal ends the program at once
// (null: nothing): it may only do what is safe there, such as giving the terminal back.
void beforeAbruptEnd(void (*restore)());

// Holds the stop signals back until installStopSignals: across an exec of this program, say.
void blockStopSignals();

// The first stop signal's number, or 0.
int stopSignal();

// 128 + stopSignal() when a stop signal arrived, otherwise status.
int statusAfterSignals(int status);

}  // namespace quill
