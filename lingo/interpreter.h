// The interpreter behind ScriptRunner: what a running script has (its handlers, globals, parent
// scripts and objects, its bounds and the flags other threads set), and four rooms that work on
// it, each a type of its own: the Evaluator (expressions), the StatementRunner (statements and
// blocks), the CallDispatcher (handlers, builtins and the Xtras' methods) and the TheProperties
// (the `the` properties). The rooms reach each other and this state through the Interpreter.
//
// Scope: the statements outside handlers run in the global scope; a handler sees a global
// variable only after `global name`, as the scripting language has it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "lingo/call_dispatcher.h"
#include "lingo/call_frame.h"
#include "lingo/evaluator.h"
#include "lingo/parent_script_object.h"
#include "lingo/script_error.h"
#include "lingo/statement_runner.h"
#include "lingo/syntax.h"
#include "lingo/the_properties.h"
#include "lingo/xtra_value.h"

namespace lingo {

using host::Host;

// Handler calls nested deeper than this are taken as runaway recursion.
inline constexpr int kMaxCallDepth = 100;
// The one budget of the evaluator's recursion: every expression evaluated inside another, every
// block inside a statement and every handler call takes one level. It holds the highest
// expression the parser accepts with room to spare, and keeps the stack well within its
// limits even in a sanitizer's build; deep expressions inside deep recursion run out of it
// together.
inline constexpr int kMaxDepth = 4000;
// A level is refused too when less than this much of the thread's stack is left, whatever the
// count: room for the builtins and the host's calls made at the deepest level.
inline constexpr size_t kStackReserve = 256 * 1024;
// do and value() inside each other.
inline constexpr int kMaxTextDepth = 100;

class Interpreter {
  public:
    Interpreter(Host& h, std::ostream& o, std::ostream& e, std::string p);
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // "PREFIX: FILE: LINE: message"; an error not placed in a file is the running text's.
    void report(const std::string& file, int line, const std::string& message);
    void report(const ScriptError& error);

    // Takes one level of the depth budget for its lifetime.
    class Deeper {
      public:
        Deeper(Interpreter& interpreter, int line);
        ~Deeper() { --interpreter_.depth; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

      private:
        Interpreter& interpreter_;
    };

    // Takes one level of the nesting of do and value() for its lifetime.
    class TextLevel {
      public:
        TextLevel(Interpreter& interpreter, int line);
        ~TextLevel() { --interpreter_.textDepth; }
        TextLevel(const TextLevel&) = delete;
        TextLevel& operator=(const TextLevel&) = delete;

      private:
        Interpreter& interpreter_;
    };

    // Variables, by their case-folded names: an owner's property, a declared global, a local.
    Value* find(CallFrame& frame, const std::string& key);
    void assign(CallFrame& frame, const std::string& key, Value v);
    // A global declared: VOID until set, and shown by showGlobals under the name as written.
    void declareGlobal(const std::string& key, const std::string& name);
    // Declared at the top level of a script text: every handler of the texts run sees it (but
    // a parent script's, which declares its own).
    void declareTopGlobal(const std::string& key, const std::string& name);

    // Where the main thread notices a failed handler, a request to stop, halt or the step limit.
    // Every statement and every turn of a loop passes here.
    void checkpoint();
    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

    // A handler called through the host's player, on whatever thread the caller is.
    Value callFromHost(const std::shared_ptr<HandlerDefinition>& handler,
                       const std::vector<Value>& args);

    Host& host;
    std::ostream& out;
    std::ostream& err;
    std::string prefix;
    Program program;
    std::unordered_map<std::string, std::shared_ptr<HandlerDefinition>> handlers;
    std::map<std::string, Value> globals;
    std::map<std::string, std::string> globalNames;                          // as declared, by key
    std::set<std::string> topGlobals;                                        // see declareTopGlobal
    std::map<std::string, std::shared_ptr<const ScriptDefinition>> scripts;  // by folded name
    std::vector<std::string> fileScripts;  // the folded names of those addScript added
    std::shared_ptr<ScriptObjects> objects = std::make_shared<ScriptObjects>();
    std::unordered_set<std::string> registered;  // the names given to the host's handler table
    std::atomic<bool> handlerFailed{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopQuietly{false};  // the stop's reason is reported by whoever asked
    std::atomic<bool> halted{false};       // halt ran, perhaps in a handler on another thread
    std::string moviePath;       // the folder of the first file run, with a trailing slash
    std::string mainFile = "-";  // the file of the text run and runMore run, "-": standard input
    int currentLine = 0;         // of the main thread's statement, for the interruption report
    const std::string* currentFile = &mainFile;  // and its file
    bool mainRunning = false;
    std::thread::id mainThread;
    int64_t stepLimit = 0;  // 0: none; see ScriptRunner::limitRun
    int64_t steps = 0;
    int32_t waitLimit = -1;  // milliseconds; negative: none
    double waitBudget = -1;  // milliseconds left for all waits; negative: none
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Levels of the budget in use on the thread now running script code; the script lock lets one
    // thread at a time in, and a call from the host starts its own count.
    int depth = 0;
    char itemDelimiter = ',';
    // Texts run by do and value() inside each other: each level costs more stack than the depth
    // budget reckons with, so they have a shallower bound of their own.
    int textDepth = 0;
    int floatPrecision = 4;       // decimals of a float in put and the text conversions
    XtraValues xtraValues{host};  // xtra "name": one value for each Xtra

    Evaluator evaluator{*this};
    StatementRunner statements{*this};
    CallDispatcher calls{*this};
    TheProperties the{*this};

  private:
    bool isGlobal(const CallFrame& frame, const std::string& key) const;
    [[noreturn]] void stepLimitReached() const;
};

}  // namespace lingo
