// Statements: blocks run one statement after another, with the interpreter's checkpoint, the
// collection of objects that only hold each other, and the script lock yielded to waiting
// handler calls between them; each kind of statement in a function of its own.
#pragma once

#include "lingo/call_frame.h"
#include "lingo/syntax.h"

namespace lingo {

class Interpreter;

class StatementRunner {
  public:
    explicit StatementRunner(Interpreter& interpreter) : in_(interpreter) {}

    // Runs the block's statements until one returns or leaves a loop.
    Flow execute(const Block& block, CallFrame& frame);

  private:
    Flow executeGuarded(const Statement& s, CallFrame& frame);
    Flow executeOne(const Statement& s, CallFrame& frame);
    void callStatement(const Statement& s, CallFrame& frame);
    void declareGlobals(const Statement& s, CallFrame& frame);
    void assignStatement(const Statement& s, CallFrame& frame);
    bool appendToItself(const Statement& s, CallFrame& frame);
    void assignIndex(const Statement& s, CallFrame& frame);
    void put(const Statement& s, CallFrame& frame);
    void deleteChunk(const Statement& s, CallFrame& frame);
    void setPropertyOf(const Statement& s, CallFrame& frame);
    Flow doStatement(const Statement& s, CallFrame& frame);
    void returnStatement(const Statement& s, CallFrame& frame);
    Flow ifStatement(const Statement& s, CallFrame& frame);
    Flow repeatWhile(const Statement& s, CallFrame& frame);
    Flow caseStatement(const Statement& s, CallFrame& frame);
    Flow repeatIn(const Statement& s, CallFrame& frame);
    Flow repeatWith(const Statement& s, CallFrame& frame);
    void wait(const Statement& s, CallFrame& frame);
    bool condition(const Expression& e, CallFrame& frame);
    // The literal, floats (inside lists too) with the floatPrecision's decimals.
    std::string shownByPut(const Value& v) const;

    Interpreter& in_;
};

}  // namespace lingo
