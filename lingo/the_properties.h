// The `the` properties: those a script reads (the date, the milliseconds, the paramCount, ...)
// and the two it sets (the floatPrecision, the itemDelimiter), with the timer startTimer resets.
#pragma once

#include <chrono>
#include <string>

#include "host/value.h"
#include "lingo/call_frame.h"
#include "lingo/syntax.h"

namespace lingo {

class Interpreter;

class TheProperties {
  public:
    explicit TheProperties(Interpreter& interpreter);

    // the name; throws ScriptFailure for a property there is not.
    Value get(const Expression& e, const CallFrame& frame);
    // set the name to v, the name = v.
    void set(const Statement& s, CallFrame& frame);
    // startTimer: the timer counts from now.
    void startTimer() { timerStarted_ = std::chrono::steady_clock::now(); }

  private:
    Interpreter& in_;
    std::chrono::steady_clock::time_point timerStarted_;
    bool trace_ = false;  // the trace: kept, and nothing traced, as in a projector
};

}  // namespace lingo
