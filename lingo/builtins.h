// The script language's built-in functions, every one in one table: those on values alone (list
// functions, conversions, type tests, arithmetic and text functions) and those that need the
// running script (call, callAncestor, new, handler, param, value of a text, startTimer, xtra,
// interface, and the property functions on parent-script objects), whose code is the
// CallDispatcher's.
//
// A call of a name is answered, in order, by: a handler of the object named first; the part
// of a builtin that needs the script and comes before the handlers (which a handler of the same
// name cannot replace); the script's handlers; the part that comes after them; the builtin on
// values; the Xtras' methods.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace lingo {

using host::Value;

class CallDispatcher;
struct CallFrame;
struct Expression;

using BuiltinArgs = std::vector<Value>;
// A builtin's part that needs the running script: its result, or nullopt when the call is not
// this part's to answer (it goes on to the next in the order above).
using ScriptFunction = std::optional<Value> (*)(CallDispatcher& calls, const Expression& call,
                                                const BuiltinArgs& args, CallFrame& frame);

enum class BuiltinTurn { kBeforeHandlers, kAfterHandlers };

struct Builtin {
    int minArgs = 0;
    int maxArgs = -1;  // -1: any number; the counts are those of run
    // On values alone; empty for a builtin that is all script.
    std::function<Value(const BuiltinArgs&)> run;
    ScriptFunction script = nullptr;
    BuiltinTurn turn = BuiltinTurn::kBeforeHandlers;
    // Whether a name alone, or after a dot, calls it.
    bool bare = true;
};

// saveMIDIFile(song, path), this host's own function (no dictionary has it): the language writes
// no files itself, so the program that runs it installs the writer (the quill command installs
// its MIDI file writer, which reads the song through the sequencer's methods). The writer
// returns the result, or throws ScriptFailure with the reason; without one the call fails.
using SongFileWriter = std::function<Value(const Value& song, const std::string& path)>;
void installSongFileWriter(SongFileWriter writer);

// The builtin of that case-folded name, or null.
const Builtin* findBuiltin(std::string_view key);
// run of the builtin, after its argument counts are checked; throws ScriptFailure.
Value runBuiltin(const Builtin& builtin, std::string_view name, const BuiltinArgs& args);

// The function's result on values alone; throws ScriptFailure on bad arguments. nullopt when
// name is no builtin on values.
std::optional<Value> callBuiltin(std::string_view name, const std::vector<Value>& args);

}  // namespace lingo
