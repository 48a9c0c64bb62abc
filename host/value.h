// Script values of the host: void, integer, float, string, symbol, linear list, property list
// and object (a child object of an Xtra). Lists and property lists are reference values with
// identity and reference counts; integers and symbols need no allocation. Symbols are interned
// and compare without regard to case.
//
// A Value is a counted handle; copying it adds a reference. The ABI form (moa::LingoValue) is
// produced and consumed only by the host's services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/folded_case.h"
#include "frame/host_services.h"

namespace host {

class ObjectBody;  // the child object behind an object value (host/xtra.h)

class Value {
  public:
    Value();  // VOID
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    static Value integer(int32_t number);
    static Value floating(double number);
    static Value string(std::string_view text);
    static Value symbol(std::string_view name);
    static Value list(std::vector<Value> elements = {});
    static Value propList(std::vector<std::pair<Value, Value>> entries = {});

    // Parses one literal in Lingo syntax: 12, -3, 1.5, "text", #name, [1, [2]], [#a: 1], [:],
    // [], VOID. nullopt with a message in *error on a syntax error.
    static std::optional<Value> parse(std::string_view literal, std::string* error = nullptr);

    // The literal in Lingo syntax, floats with four decimals: [1, "a", #b, 1.5000, [#c: VOID]].
    // A list that contains itself prints the inner occurrence as "[...]". Floats, those inside
    // lists too, print with floatDecimals as formatFloat takes them.
    std::string literal(int floatDecimals = 4) const;
    // The literal, or nullopt when a list inside lies deeper than the nesting budget
    // (kMaxValueDepth), where literal() prints "[...]".
    std::optional<std::string> literalWithinDepth(int floatDecimals = 4) const;

    moa::ValueKind kind() const;
    bool isVoid() const { return kind() == moa::kKindVoid; }
    int32_t asInt() const;         // integer, or a float saturated and truncated; 0 otherwise
    double asDouble() const;       // integer or float; 0.0 otherwise
    std::string asString() const;  // string text, or symbol name; "" otherwise
    size_t textLength() const;     // the characters of a string, without a copy; 0 otherwise
    ObjectBody* asObject() const;  // null unless an object

    // Appends text to a string that this value alone holds, where nobody else can see the change,
    // and answers true: appending so again and again is linear overall. False, and nothing
    // changes, for another kind of value or a string held elsewhere too (may throw
    // std::bad_alloc).
    bool appendInPlace(std::string_view text);

    // Lists (linear and property). Index from 1. Out-of-range reads give VOID.
    int32_t count() const;
    Value at(int32_t index) const;
    void setAt(int32_t index, Value element);  // past the end: appends, padding with VOID
    void append(Value element);
    // Property lists; keys compare as symbols (case-insensitive) or by value.
    Value getProp(const Value& key) const;
    void setProp(const Value& key, Value element);  // adds an absent key
    Value propertyAt(int32_t index) const;          // the key of entry index
    void addProp(const Value& key, Value element);  // appends even when the key is present
    int32_t findProp(const Value& key) const;       // index of the first entry with key, or 0
    // The same, or nullopt when a comparison reaches lists deeper than the nesting budget.
    std::optional<int32_t> findPropWithinDepth(const Value& key) const;
    bool deleteAt(int32_t index);  // false when out of range or no list
    // Whether a script sorted the list, so that its add and addProp keep the order.
    bool sorted() const;
    void setSorted(bool sorted);

    // Same list object (identity), or equal immediate values.
    bool sameAs(const Value& other) const;
    // Structural equality (Lingo =): numbers by value, strings exactly, symbols case-insensitively,
    // lists element by element. Cycles compare by identity.
    bool equals(const Value& other) const;
    // The same, or nullopt when the comparison reaches lists deeper than the nesting budget
    // (kMaxValueDepth), where equals() answers false.
    std::optional<bool> equalsWithinDepth(const Value& other) const;

    // ABI conversions. toAbi hands out a new reference; adopt takes one over; borrow adds one.
    moa::LingoValue toAbi() const;
    static Value adopt(moa::LingoValue value);
    static Value borrow(const moa::LingoValue& value);

    static Value object(ObjectBody* body);  // adds a reference to body

    // Heap bodies (floats, strings, lists, objects) alive in the process, for leak tests.
    static int64_t liveHeapValues();

  private:
    friend struct ValueAccess;  // the host's own files reach the bits (host/value_body.h)
    explicit Value(uint64_t bits) : bits_(bits) {}
    uint64_t bits_ = 0;  // 0 is VOID
};

// Symbol interning, shared by every Value and the ValueService.
int32_t internSymbol(std::string_view name);
std::string symbolName(int32_t symbol);
// The way floats print: "%.Nf" with N = decimals (the scripting language's floatPrecision, at
// most kMaxFloatDecimals; 4 unless a script chose otherwise). A negative count rounds to as many
// decimals and drops the trailing zeros, and the point when none is left.
inline constexpr int kMaxFloatDecimals = 15;
std::string formatFloat(double number, int decimals = 4);
// Names and text compared without regard to case fold through these (frame/folded_case.h).
using frame::equalsIgnoringCase;
using frame::foldedCase;
std::string foldedCase(std::string_view text);
// A number at the start of text (sign, digits, optional fraction and exponent); integers beyond
// 32 bits become floats. Advances *position by the characters used; nullopt when none.
std::optional<Value> parseNumberText(std::string_view text, size_t* position);

// The interned characters (valid for the process), or null for an unknown number.
const char* symbolText(int32_t symbol);

}  // namespace host
