// How a running script leaves its statements early: an error on a line, a stop asked for from
// outside, or halt. The interpreter's rooms throw these; the runner catches them where a script
// or a handler called from the host ends.
#pragma once

#include <string>

namespace lingo {

// An error with the line it happened on, and the file whose line that is: told once the error
// leaves the handler it happened in (placed), or where the script run ends.
struct ScriptError {
    ScriptError(int at, std::string text, std::string in = {})
        : line(at), message(std::move(text)), file(std::move(in)) {}
    int line;
    std::string message;
    std::string file;
    bool placed = false;
};

// Unwinds the main script after a handler called from another thread failed (already reported),
// or when it was asked to stop.
struct StopScript {};
// Ends the script at halt, without an error.
struct HaltScript {};

// Throws the error; out of line, so that the message's temporaries take no room in the frames
// of the evaluator's recursion.
[[noreturn]] void failAt(int line, const std::string& message);
[[noreturn]] void failAt(int line, const char* message);

}  // namespace lingo
