// Expressions: their values, and put into, after or before a variable or a chunk of one. Each
// level of an expression takes one level of the interpreter's depth budget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/value.h"
#include "lingo/call_frame.h"
#include "lingo/syntax.h"

namespace lingo {

class Interpreter;

class Evaluator {
  public:
    explicit Evaluator(Interpreter& interpreter) : in_(interpreter) {}

    // A failure of an operator or a builtin is reported on the expression's line.
    Value evaluate(const Expression& e, CallFrame& frame);
    std::vector<Value> evaluateAll(const std::vector<ExpressionPtr>& items, size_t from,
                                   CallFrame& frame);

    // Puts v into, after or before a variable or a chunk of one, writing each enclosing string
    // back in turn.
    void store(const Expression& target, PutMode mode, const Value& v, CallFrame& frame);

    // The chunk an expression names: the whole string it is of, and its first and last number.
    struct ChunkBounds {
        std::string text;
        int32_t from;
        int32_t to;
    };
    ChunkBounds chunkBounds(const Expression& e, CallFrame& frame);

    // value(text): a literal, or an expression evaluated here; VOID when the text is neither or
    // its evaluation fails.
    Value valueOfText(const std::string& text, CallFrame& frame, int line);

  private:
    Value evaluateUnguarded(const Expression& e, CallFrame& frame);
    Value variable(const Expression& e, CallFrame& frame);
    Value callExpression(const Expression& e, CallFrame& frame);
    Value unary(const Expression& e, CallFrame& frame);
    Value listLiteral(const Expression& e, CallFrame& frame);
    Value propListLiteral(const Expression& e, CallFrame& frame);
    Value index(const Expression& e, CallFrame& frame);
    Value scriptNamed(const Expression& e, CallFrame& frame);
    Value propertyOf(const Expression& e, CallFrame& frame);
    Value dot(const Expression& e, CallFrame& frame);
    Value chunk(const Expression& e, CallFrame& frame);
    Value binary(const Expression& e, CallFrame& frame);
    Value joined(const Expression& e, CallFrame& frame);
    int32_t chunkNumber(const Expression& e, CallFrame& frame);

    Interpreter& in_;
};

}  // namespace lingo
