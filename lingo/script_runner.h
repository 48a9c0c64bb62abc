// Runs scripts: statements one a line, handlers, conditions and loops, calls of the loaded Xtras'
// methods by name, and `wait`, during which handlers called from other threads (the input
// notifier calling "qxMIDIInWaiting") run. The runner holds the host's script lock while its
// statements run and lets waiting handler calls in at the end of each statement. The work is the
// Interpreter's (lingo/interpreter.h); this is its face to the command and the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace lingo {

using host::Host;
using host::Value;

class Interpreter;

class ScriptRunner {
  public:
    // Output of put goes to out; errors and method failures to err, as
    // "PREFIX: FILE: LINE: message", FILE the file whose line it is.
    ScriptRunner(Host& host, std::ostream& out, std::ostream& err, std::string prefix = "quill");
    ~ScriptRunner();  // removes the handlers it registered with the host
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Parses the whole text, registers its handlers with the host (so the player can call them),
    // then runs the statements outside handlers. 0 when the script ran to its end, 1 after an
    // error (reported on err; a syntax error anywhere stops the script before it starts). file
    // names the text in messages ("-": standard input), and its folder is the moviePath.
    int run(std::string_view source, std::string_view file = "-");

    // Adds a parent script, its handlers and property and global declarations, named as
    // script "name" names it; a script of that name before is replaced (its objects keep theirs).
    // 0, or 1 after a syntax error, reported as "PREFIX: FILE: LINE: message" (FILE: the file
    // it was read from, by default its name). Errors in its handlers name the file the same way.
    int addScript(std::string_view name, std::string_view source, std::string_view file = {});

    // Runs one more chunk of source in the same lasting scope as the earlier runs: their handlers
    // and globals stay, a handler defined again is replaced, and an earlier failed handler call
    // is forgotten first. A stop request stops this chunk (at once when it came before) and is
    // forgotten when the chunk ends, so the next one runs. The status is run's.
    int runMore(std::string_view source, std::string_view file = "-");

    // A global variable's value (VOID when unset).
    Value global(std::string_view name) const;

    // Asks the running script to stop at the end of its current statement or wait (status 130,
    // reported as "interrupted"). Only stores an atomic flag, so a signal handler may call it.
    void requestStop();
    // The same stop for a reason the caller reports itself (output that cannot be written):
    // status 1 and no "interrupted".
    void requestQuietStop();

    // Bounds for running scripts nobody wrote, such as a fuzzer's: after `statements` statements
    // the script ends with an error, a wait lasts at most `waitMilliseconds`, and the waits of a
    // run together at most `totalWaitMilliseconds` (later ones end at once). What the statements
    // do is unchanged. Call before run.
    void limitRun(int64_t statements, int32_t waitMilliseconds,
                  int32_t totalWaitMilliseconds = 1000);

  private:
    std::unique_ptr<Interpreter> interpreter_;
};

}  // namespace lingo
