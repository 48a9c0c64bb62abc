// The message window: statements typed one at a time run at once in one lasting scope, with the
// Xtras loaded all along, so a song keeps playing between lines. A block (on ... end, if, repeat,
// case) or an open bracket gathers lines behind a continuation prompt; what put prints comes with
// the "-- " the language's own window shows; an error is reported and the window goes on. Between
// statements the script lock is free, so the input handler (qxMIDIInWaiting) runs as during wait.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/line_editor.h"
#include "host/host.h"

namespace quill {

inline constexpr char kMessagePrompt[] = "> ";
inline constexpr char kContinuationPrompt[] = ". ";

// A parent script given beside the script: its name (as script "name" names it), its text and
// the file it was read from (for messages).
struct ParentScriptText {
    std::string name;
    std::string source;
    std::string file;
};

// Adds the parent scripts, runs the script first when there is one (its handlers and globals
// stay), then the lines until the input ends, `quit`, or a stop signal (see stop_signals.h).
// Errors name the script's file as scriptFile, the lines typed as "-" (standard input).
// Returns 0, or 1 when a parent script does not parse or endMessageWindow ended the window.
int runMessageWindow(host::Host& host, LineEditor& lines, std::ostream& out, std::ostream& err,
                     std::string_view script = {},
                     const std::vector<ParentScriptText>& parentScripts = {},
                     std::string_view scriptFile = "-");

// For a Ctrl-C handler: stops the statement that is running and returns true; false when none
// is. Only touches atomics.
bool interruptMessageWindow();
// Stops the statement that is running, if one is, and ends the window without running another
// (for output that cannot be written). Only touches atomics.
void endMessageWindow();

}  // namespace quill
