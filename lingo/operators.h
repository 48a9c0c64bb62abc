// The script language's operators and conversions on values. Failures throw ScriptFailure with
// a message; the runner adds the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/value.h"
#include "lingo/syntax.h"

namespace lingo {

using host::Value;

struct ScriptFailure {
    std::string message;
};

// The longest string and list a script may make; beyond them is an error, not a machine out of
// memory.
inline constexpr size_t kMaxStringLength = size_t{1} << 24;
inline constexpr int32_t kMaxListLength = 1 << 24;

// + - * / mod on numbers (integers stay integers, a float operand makes a float; integer
// arithmetic wraps at 32 bits as the language's does), element by element on linear lists
// (a list inside itself, or nested beyond the depth values print to, is an error). Strings
// that hold a number count as that number.
Value arithmetic(Operator op, const Value& a, const Value& b);
Value negate(const Value& a);
// = <> < > <= >=: numbers by value, strings without regard to case, lists by their elements;
// contains and starts on the display texts, without regard to case.
bool compare(Operator op, const Value& a, const Value& b);
// The position of key's first entry in a property list, or 0; a key that can only be told apart
// past the nesting budget is an error, as it is for =.
int32_t propertyPosition(const Value& list, const Value& key);
// & and &&: the display texts joined, with a space for &&; a result beyond kMaxStringLength
// is an error.
Value join(const Value& a, const Value& b, bool withSpace);
// b's display text added to text, as join does.
void appendJoined(std::string& text, const Value& b, bool withSpace);
// join(text, piece, withSpace) in place, when text is a string that nothing else holds: then
// true, and a loop of appends is linear overall. False, and nothing changes, otherwise. A result
// longer than a string may be is an error either way.
bool appendedInPlace(Value& text, const std::string& piece);
// The longest string is an error, not a machine out of memory.
void checkJoinedLength(size_t length);
// A string made by a script, checked against kMaxStringLength.
Value madeString(std::string text);
// A condition: a number, nonzero is true; VOID is false.
bool truth(const Value& v);
// The text that & and string() make: strings as they are, symbols by name, VOID as nothing,
// numbers and lists as their literals, floats (inside lists too) with the floatPrecision in
// effect on this thread.
std::string displayText(const Value& v);
// The literal of v; lists nested past the depth budget are an error, not a cut text.
std::string printedLiteral(const Value& v, int floatDecimals);

// The floatPrecision that the text conversions on this thread follow: 4, or the one of the script
// whose code runs on the thread, for as long as a FloatPrecisionScope of it lasts.
int textFloatDecimals();
class FloatPrecisionScope {
  public:
    // decimals: the script's own setting, read at each conversion, so a change applies at once.
    explicit FloatPrecisionScope(const int& decimals);
    ~FloatPrecisionScope();
    FloatPrecisionScope(const FloatPrecisionScope&) = delete;
    FloatPrecisionScope& operator=(const FloatPrecisionScope&) = delete;

  private:
    const int* outer_;
};
// A number, or a string that holds one; nullopt otherwise.
std::optional<Value> numeric(const Value& v);
// A value's literal for a message, cut to 60 characters.
std::string shown(const Value& v);
// Rounds to the nearest integer, saturating.
int32_t roundedInt(double number);

}  // namespace lingo
