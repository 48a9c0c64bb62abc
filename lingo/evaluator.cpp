#include "lingo/evaluator.h"

#include <optional>

#include "host/value_body.h"
#include "lingo/builtins.h"
#include "lingo/chunks.h"
#include "lingo/interpreter.h"
#include "lingo/operators.h"
#include "lingo/parent_script_object.h"
#include "lingo/xtra_value.h"

namespace lingo {
namespace {

using host::foldedCase;

bool isArithmetic(Operator op) {
    return op == Operator::kAdd || op == Operator::kSubtract || op == Operator::kMultiply ||
           op == Operator::kDivide || op == Operator::kModulo;
}

// The property e names on the object or an ancestor; an error when none has it.
Value* property(ParentScriptObject& object, const Expression& e) {
    Value* found = findProperty(object, e.key);
    if (found == nullptr)
        throw ScriptError{e.line, "property #" + e.name + " not found in " + object.named()};
    return found;
}

Value indexed(const Value& list, const Value& index) {
    if (list.kind() == moa::kKindPropList && index.kind() != moa::kKindInteger) {
        // A property the list lacks is VOID, as getaProp has it.
        int32_t i = propertyPosition(list, index);
        return i == 0 ? Value() : list.at(i);
    }
    return *callBuiltin("getAt", {list, index});
}

}  // namespace

Value Evaluator::evaluate(const Expression& e, CallFrame& frame) {
    Interpreter::Deeper deeper(in_, e.line);
    try {
        return evaluateUnguarded(e, frame);
    } catch (const ScriptFailure& failure) {
        failAt(e.line, failure.message);
    }
}

std::vector<Value> Evaluator::evaluateAll(const std::vector<ExpressionPtr>& items, size_t from,
                                          CallFrame& frame) {
    std::vector<Value> values;
    for (size_t i = from; i < items.size(); ++i)
        values.push_back(evaluate(*items[i], frame));
    return values;
}

// Each kind of expression is evaluated in a function of its own, kept out of line, so that a
// level of a deep expression costs only the frames on its path.
Value Evaluator::evaluateUnguarded(const Expression& e, CallFrame& frame) {
    switch (e.kind) {
        case ExpressionKind::kLiteral:
            return e.literal;
        case ExpressionKind::kVariable:
            return variable(e, frame);
        case ExpressionKind::kCall:
            return callExpression(e, frame);
        case ExpressionKind::kBinary:
            return binary(e, frame);
        case ExpressionKind::kUnary:
            return unary(e, frame);
        case ExpressionKind::kList:
            return listLiteral(e, frame);
        case ExpressionKind::kPropList:
            return propListLiteral(e, frame);
        case ExpressionKind::kIndex:
            return index(e, frame);
        case ExpressionKind::kThe:
            return in_.the.get(e, frame);
        case ExpressionKind::kDot:
            return dot(e, frame);
        case ExpressionKind::kChunk:
            return chunk(e, frame);
        case ExpressionKind::kChunkCount:
            return Value::integer(
                chunkCount(displayText(evaluate(*e.items[0], frame)), e.chunk, in_.itemDelimiter));
        case ExpressionKind::kScript:
            return scriptNamed(e, frame);
        case ExpressionKind::kPropertyOf:
            return propertyOf(e, frame);
    }
    return Value();
}

[[gnu::noinline]] Value Evaluator::variable(const Expression& e, CallFrame& frame) {
    if (Value* v = in_.find(frame, e.key)) return *v;
    // A handler or method without arguments may be named without parentheses.
    if (in_.calls.isCallable(e)) return in_.calls.call(e, {}, frame);
    throw ScriptError{e.line, "unknown name \"" + e.name + "\""};
}

[[gnu::noinline]] Value Evaluator::callExpression(const Expression& e, CallFrame& frame) {
    return in_.calls.call(e, evaluateAll(e.items, 0, frame), frame);
}

[[gnu::noinline]] Value Evaluator::unary(const Expression& e, CallFrame& frame) {
    Value v = evaluate(*e.items[0], frame);
    if (e.op == Operator::kNot) return Value::integer(truth(v) ? 0 : 1);
    return negate(v);
}

// A list literal of constants only is held as its value (e.literal): each evaluation makes a
// list of its own, and so of every list inside it.
namespace {
Value freshCopy(const Value& v) {
    if (v.kind() == moa::kKindList) {
        std::vector<Value> elements;
        elements.reserve(static_cast<size_t>(v.count()));
        for (int32_t i = 1; i <= v.count(); ++i)
            elements.push_back(freshCopy(v.at(i)));
        return Value::list(std::move(elements));
    }
    if (v.kind() == moa::kKindPropList) {
        std::vector<std::pair<Value, Value>> entries;
        entries.reserve(static_cast<size_t>(v.count()));
        for (int32_t i = 1; i <= v.count(); ++i)
            entries.emplace_back(freshCopy(v.propertyAt(i)), freshCopy(v.at(i)));
        return Value::propList(std::move(entries));
    }
    return v;
}
}  // namespace

[[gnu::noinline]] Value Evaluator::listLiteral(const Expression& e, CallFrame& frame) {
    if (e.literal.kind() == moa::kKindList) return freshCopy(e.literal);
    return Value::list(evaluateAll(e.items, 0, frame));
}

[[gnu::noinline]] Value Evaluator::propListLiteral(const Expression& e, CallFrame& frame) {
    if (e.literal.kind() == moa::kKindPropList) return freshCopy(e.literal);
    std::vector<std::pair<Value, Value>> entries;
    for (size_t i = 0; i + 1 < e.items.size(); i += 2) {
        Value key = evaluate(*e.items[i], frame);
        entries.emplace_back(std::move(key), evaluate(*e.items[i + 1], frame));
    }
    return Value::propList(std::move(entries));
}

[[gnu::noinline]] Value Evaluator::index(const Expression& e, CallFrame& frame) {
    Value list = evaluate(*e.items[0], frame);
    Value at = evaluate(*e.items[1], frame);
    return indexed(list, at);
}

[[gnu::noinline]] Value Evaluator::scriptNamed(const Expression& e, CallFrame& frame) {
    Value name = evaluate(*e.items[0], frame);
    auto found = in_.scripts.find(foldedCase(displayText(name)));
    if (found == in_.scripts.end()) throw ScriptError{e.line, "no script named " + shown(name)};
    return newScriptReference(found->second);
}

// the name of x: an object's property (its ancestors' too), an Xtra's, or a property list's.
[[gnu::noinline]] Value Evaluator::propertyOf(const Expression& e, CallFrame& frame) {
    Value target = evaluate(*e.items[0], frame);
    if (ParentScriptObject* object = parentScriptObject(target)) return *property(*object, e);
    if (std::optional<Value> v = xtraProperty(target, e.key)) return *v;
    if (target.kind() == moa::kKindPropList) return target.getProp(Value::symbol(e.name));
    throw ScriptError{
        e.line, "the " + e.name + " of needs an object or a property list, not " + shown(target)};
}

[[gnu::noinline]] Value Evaluator::dot(const Expression& e, CallFrame& frame) {
    Value target = evaluate(*e.items[0], frame);
    if (ParentScriptObject* object = parentScriptObject(target)) {
        if (Value* found = findProperty(*object, e.key)) return *found;
        HandlerPlace place = findHandler(*object, e.key, false);
        if (place.handler) return in_.calls.callOnObject(place, {target}, e.line, frame.depth + 1);
        throw ScriptError{e.line,
                          "neither a property nor a handler #" + e.name + " in " + object->named()};
    }
    if (in_.calls.isCallable(e)) return in_.calls.call(e, {target}, frame);
    if (std::optional<Value> v = xtraProperty(target, e.key)) return *v;
    if (target.kind() == moa::kKindPropList) return target.getProp(Value::symbol(e.name));
    throw ScriptError{e.line,
                      "neither a property nor a handler #" + e.name + " in " + shown(target)};
}

// A chunk number, saturated.
int32_t Evaluator::chunkNumber(const Expression& e, CallFrame& frame) {
    Value v = evaluate(e, frame);
    std::optional<Value> n = numeric(v);
    if (!n) throw ScriptError{e.line, "a chunk needs a number, not " + shown(v)};
    return n->kind() == moa::kKindInteger ? n->asInt() : roundedInt(n->asDouble());
}

Evaluator::ChunkBounds Evaluator::chunkBounds(const Expression& e, CallFrame& frame) {
    ChunkBounds b;
    b.text = displayText(evaluate(*e.items[0], frame));
    if (e.last) {
        b.from = b.to = chunkCount(b.text, e.chunk, in_.itemDelimiter);
    } else {
        b.from = chunkNumber(*e.items[1], frame);
        b.to = e.items.size() > 2 ? chunkNumber(*e.items[2], frame) : b.from;
    }
    return b;
}

[[gnu::noinline]] Value Evaluator::chunk(const Expression& e, CallFrame& frame) {
    ChunkBounds b = chunkBounds(e, frame);
    return Value::string(chunkText(b.text, e.chunk, b.from, b.to, in_.itemDelimiter));
}

void Evaluator::store(const Expression& target, PutMode mode, const Value& v, CallFrame& frame) {
    Interpreter::Deeper deeper(in_, target.line);
    if (target.kind == ExpressionKind::kVariable) {
        if (mode == PutMode::kInto) return in_.assign(frame, target.key, v);
        Value* old = in_.find(frame, target.key);
        // A string that only the variable holds grows where it is: a loop of appends is linear.
        if (mode == PutMode::kAfter && old != nullptr && old->kind() == moa::kKindString &&
            appendedInPlace(*old, displayText(v)))
            return;
        Value current = old != nullptr ? *old : Value::string("");
        in_.assign(frame, target.key,
                   mode == PutMode::kAfter ? join(current, v, false) : join(v, current, false));
        return;
    }
    ChunkBounds b = chunkBounds(target, frame);
    std::string made =
        chunkPut(b.text, target.chunk, b.from, b.to, in_.itemDelimiter, displayText(v), mode);
    store(*target.items[0], PutMode::kInto, Value::string(made), frame);
}

// A chain of one precedence level, left to right: each link applies its operator to the
// result so far and the next operand; an operator's failure is reported on its line.
[[gnu::noinline]] Value Evaluator::binary(const Expression& e, CallFrame& frame) {
    const Operator first = e.links.front().op;
    if (first == Operator::kAnd || first == Operator::kOr) {
        bool result = truth(evaluate(*e.items[0], frame));
        for (size_t i = 1; i < e.items.size(); ++i) {
            // and stops at a false result, or at a true one
            if ((e.links[i - 1].op == Operator::kAnd) != result) continue;
            result = truth(evaluate(*e.items[i], frame));
        }
        return Value::integer(result ? 1 : 0);
    }
    if (first == Operator::kJoin || first == Operator::kJoinWithSpace) return joined(e, frame);
    Value result = evaluate(*e.items[0], frame);
    for (size_t i = 1; i < e.items.size(); ++i) {
        Value b = evaluate(*e.items[i], frame);
        const OperatorLink& link = e.links[i - 1];
        try {
            if (isArithmetic(link.op))
                result = arithmetic(link.op, result, b);
            else
                result = Value::integer(compare(link.op, result, b) ? 1 : 0);
        } catch (const ScriptFailure& failure) {
            failAt(link.line, failure.message);
        }
    }
    return result;
}

// A chain of & and &&: the texts joined into one string, which grows once instead of being
// copied at each link.
Value Evaluator::joined(const Expression& e, CallFrame& frame) {
    std::string text = displayText(evaluate(*e.items[0], frame));
    for (size_t i = 1; i < e.items.size(); ++i) {
        Value b = evaluate(*e.items[i], frame);
        const OperatorLink& link = e.links[i - 1];
        try {
            appendJoined(text, b, link.op == Operator::kJoinWithSpace);
        } catch (const ScriptFailure& failure) {
            failAt(link.line, failure.message);
        }
    }
    return Value::string(text);
}

Value Evaluator::valueOfText(const std::string& text, CallFrame& frame, int line) {
    if (std::optional<Value> literal = Value::parse(text)) return *literal;
    Interpreter::TextLevel level(in_, line);
    ParseResult parsed = parse("return " + text);
    if (!parsed.error.empty() || !parsed.program.handlers.empty() ||
        parsed.program.main.size() != 1 || !parsed.program.main[0]->value)
        return Value();
    try {
        return evaluate(*parsed.program.main[0]->value, frame);
    } catch (const ScriptError&) {
        return Value();
    }
}

}  // namespace lingo
