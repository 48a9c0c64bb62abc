#include "lingo/operators.h"

#include <cmath>
#include <limits>
#include <vector>

#include "host/value_body.h"

namespace lingo {

using host::foldedCase;
using host::parseNumberText;
namespace {

bool isNumber(const Value& v) {
    return v.kind() == moa::kKindInteger || v.kind() == moa::kKindFloat;
}

int32_t wrap(int64_t n) {
    return static_cast<int32_t>(static_cast<uint32_t>(n));
}

Value numberOrFail(const Value& v, Operator op) {
    std::optional<Value> n = numeric(v);
    if (!n) throw ScriptFailure{"cannot use " + shown(v) + " with '" + operatorText(op) + "'"};
    return *n;
}

int lowerCompare(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(foldedCase(a[i]));
        auto y = static_cast<unsigned char>(foldedCase(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool compared(const Value& a, const Value& b) {
    const std::optional<bool> same = a.equalsWithinDepth(b);
    if (!same) throw ScriptFailure{"lists nested too deeply to compare"};
    return *same;
}

bool textual(const Value& v) {
    return v.kind() == moa::kKindString || v.kind() == moa::kKindSymbol;
}

}  // namespace

int32_t propertyPosition(const Value& list, const Value& key) {
    const std::optional<int32_t> at = list.findPropWithinDepth(key);
    if (!at) throw ScriptFailure{"lists nested too deeply to compare"};
    return *at;
}

std::string shown(const Value& v) {
    std::string text = v.literal();
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

int32_t roundedInt(double number) {
    if (std::isnan(number)) return 0;
    double r = std::round(number);
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

std::optional<Value> numeric(const Value& v) {
    if (isNumber(v)) return v;
    if (v.kind() != moa::kKindString) return std::nullopt;
    std::string text = v.asString();
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    std::string inner = text.substr(start, end - start + 1);
    size_t used = 0;
    std::optional<Value> n = parseNumberText(inner, &used);
    if (!n || used != inner.size()) return std::nullopt;
    return n;
}

namespace {

Value numberArithmetic(Operator op, const Value& a, const Value& b);

// The lists being worked through, outermost first: a list met again is inside itself.
using ListStack = std::vector<const host::HeapBody*>;

void enterList(const Value& list, ListStack& inside) {
    const host::HeapBody* body = host::ValueAccess::body(list);
    if (inside.size() >= static_cast<size_t>(host::kMaxValueDepth))
        throw ScriptFailure{"lists nested too deeply for arithmetic"};
    for (const host::HeapBody* outer : inside)
        if (outer == body) throw ScriptFailure{"a list inside itself in arithmetic"};
    inside.push_back(body);
}

Value elementwise(Operator op, const Value& a, const Value& b, ListStack& inside) {
    bool listA = a.kind() == moa::kKindList;
    bool listB = b.kind() == moa::kKindList;
    if (!listA && !listB) return numberArithmetic(op, a, b);
    size_t mark = inside.size();
    if (listA) enterList(a, inside);
    if (listB && !(listA && a.sameAs(b))) enterList(b, inside);
    int32_t n = listA && listB ? std::min(a.count(), b.count()) : (listA ? a : b).count();
    std::vector<Value> out;
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i)
        out.push_back(elementwise(op, listA ? a.at(i) : a, listB ? b.at(i) : b, inside));
    inside.resize(mark);
    return Value::list(std::move(out));
}

Value numberArithmetic(Operator op, const Value& a, const Value& b) {
    Value x = numberOrFail(a, op);
    Value y = numberOrFail(b, op);
    if (op == Operator::kModulo) {
        int64_t p = x.kind() == moa::kKindFloat ? roundedInt(x.asDouble()) : x.asInt();
        int64_t q = y.kind() == moa::kKindFloat ? roundedInt(y.asDouble()) : y.asInt();
        if (q == 0) throw ScriptFailure{"division by zero"};
        return Value::integer(wrap(p % q));
    }
    if (x.kind() == moa::kKindInteger && y.kind() == moa::kKindInteger) {
        int64_t p = x.asInt(), q = y.asInt();
        if (op == Operator::kAdd) return Value::integer(wrap(p + q));
        if (op == Operator::kSubtract) return Value::integer(wrap(p - q));
        if (op == Operator::kMultiply) return Value::integer(wrap(p * q));
        if (q == 0) throw ScriptFailure{"division by zero"};
        return Value::integer(wrap(p / q));  // truncates, as the language's integer division
    }
    double p = x.asDouble(), q = y.asDouble();
    if (op == Operator::kAdd) return Value::floating(p + q);
    if (op == Operator::kSubtract) return Value::floating(p - q);
    if (op == Operator::kMultiply) return Value::floating(p * q);
    if (q == 0.0) throw ScriptFailure{"division by zero"};
    return Value::floating(p / q);
}

}  // namespace

Value arithmetic(Operator op, const Value& a, const Value& b) {
    ListStack inside;
    return elementwise(op, a, b, inside);
}

Value negate(const Value& a) {
    if (a.kind() == moa::kKindList) return arithmetic(Operator::kMultiply, a, Value::integer(-1));
    Value x = numberOrFail(a, Operator::kNegate);
    if (x.kind() == moa::kKindInteger) return Value::integer(wrap(-int64_t{x.asInt()}));
    return Value::floating(-x.asDouble());
}

bool compare(Operator op, const Value& a, const Value& b) {
    if (op == Operator::kContains || op == Operator::kStarts) {
        std::string whole = host::foldedCase(displayText(a));
        std::string part = host::foldedCase(displayText(b));
        if (op == Operator::kStarts) return whole.compare(0, part.size(), part) == 0;
        return whole.find(part) != std::string::npos;
    }
    int order = 0;
    bool ordered = true;
    std::optional<Value> x = numeric(a), y = numeric(b);
    if (isNumber(a) || isNumber(b)) {
        if (x && y) {
            if (x->kind() == moa::kKindInteger && y->kind() == moa::kKindInteger)
                order = x->asInt() < y->asInt() ? -1 : (x->asInt() > y->asInt() ? 1 : 0);
            else
                order =
                    x->asDouble() < y->asDouble() ? -1 : (x->asDouble() > y->asDouble() ? 1 : 0);
        } else {
            ordered = false;
        }
    } else if (textual(a) && textual(b)) {
        order = lowerCompare(a.asString(), b.asString());
    } else {
        ordered = false;
    }
    if (op == Operator::kEqual || op == Operator::kNotEqual) {
        bool same = ordered ? order == 0 : compared(a, b);
        return op == Operator::kEqual ? same : !same;
    }
    if (!ordered) throw ScriptFailure{"cannot compare " + shown(a) + " with " + shown(b)};
    if (op == Operator::kLess) return order < 0;
    if (op == Operator::kGreater) return order > 0;
    if (op == Operator::kLessOrEqual) return order <= 0;
    return order >= 0;
}

Value madeString(std::string text) {
    if (text.size() > kMaxStringLength)
        throw ScriptFailure{"a string longer than " + std::to_string(kMaxStringLength) +
                            " characters"};
    return Value::string(text);
}

void checkJoinedLength(size_t length) {
    if (length > kMaxStringLength)
        throw ScriptFailure{"a string longer than " + std::to_string(kMaxStringLength) +
                            " characters"};
}

bool appendedInPlace(Value& text, const std::string& piece) {
    if (text.kind() != moa::kKindString) return false;
    checkJoinedLength(text.textLength() + piece.size());
    return text.appendInPlace(piece);
}

void appendJoined(std::string& text, const Value& b, bool withSpace) {
    std::string right = displayText(b);
    checkJoinedLength(text.size() + right.size() + (withSpace ? 1 : 0));
    if (withSpace) text += ' ';
    text += right;
}

Value join(const Value& a, const Value& b, bool withSpace) {
    std::string left = displayText(a);
    appendJoined(left, b, withSpace);
    return Value::string(left);
}

bool truth(const Value& v) {
    switch (v.kind()) {
        case moa::kKindVoid:
            return false;
        case moa::kKindInteger:
            return v.asInt() != 0;
        case moa::kKindFloat:
            return v.asDouble() != 0.0;
        default:
            throw ScriptFailure{"a condition must be a number, not " + shown(v)};
    }
}

namespace {
thread_local const int* floatDecimals = nullptr;
}  // namespace

int textFloatDecimals() {
    return floatDecimals != nullptr ? *floatDecimals : 4;
}

FloatPrecisionScope::FloatPrecisionScope(const int& decimals) : outer_(floatDecimals) {
    floatDecimals = &decimals;
}

FloatPrecisionScope::~FloatPrecisionScope() {
    floatDecimals = outer_;
}

std::string displayText(const Value& v) {
    switch (v.kind()) {
        case moa::kKindVoid:
            return std::string();
        case moa::kKindString:
        case moa::kKindSymbol:
            return v.asString();
        default:
            return printedLiteral(v, textFloatDecimals());
    }
}

std::string printedLiteral(const Value& v, int floatDecimals) {
    std::optional<std::string> text = v.literalWithinDepth(floatDecimals);
    if (!text) throw ScriptFailure{"lists nested too deeply to print"};
    return std::move(*text);
}

}  // namespace lingo
