#include "lingo/the_properties.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "host/value_body.h"
#include "lingo/interpreter.h"
#include "lingo/operators.h"

namespace lingo {
namespace {

// The date and time as the language's properties give them, in the C locale, hours and days
// without a leading zero: the date and the short date 01/02/27, the abbreviated date
// Sat, Jan 2, 2027, the long date Saturday, January 2, 2027, the systemDate 2027-01-02; the
// time, the short and the abbreviated time 9:05 PM, the long time 9:05:07 PM.
std::optional<std::string> clockText(const std::string& key) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string day = std::to_string(local.tm_mday);
    const char* format = nullptr;
    if (key == "date" || key == "short date")
        format = "%m/%d/%y";
    else if (key == "abbreviated date")
        format = "%a, %b DAY, %Y";
    else if (key == "long date")
        format = "%A, %B DAY, %Y";
    else if (key == "systemdate")
        format = "%Y-%m-%d";
    else if (key == "time" || key == "short time" || key == "abbreviated time")
        format = "%I:%M %p";
    else if (key == "long time")
        format = "%I:%M:%S %p";
    else
        return std::nullopt;
    char text[64];
    size_t n = std::strftime(text, sizeof text, format, &local);
    std::string result(text, n);
    if (const size_t at = result.find("DAY"); at != std::string::npos) result.replace(at, 3, day);
    if (key.find("time") != std::string::npos && result.size() > 1 && result[0] == '0')
        result.erase(0, 1);
    return result;
}

}  // namespace

TheProperties::TheProperties(Interpreter& interpreter)
    : in_(interpreter), timerStarted_(interpreter.started) {}

[[gnu::noinline]] Value TheProperties::get(const Expression& e, const CallFrame& frame) {
    if (e.key == "maxinteger") return Value::integer(std::numeric_limits<int32_t>::max());
    if (e.key == "floatprecision") return Value::integer(in_.floatPrecision);
    if (e.key == "number of xtras")
        return Value::integer(static_cast<int32_t>(in_.host.xtras().size()));
    if (e.key == "paramcount") return Value::integer(static_cast<int32_t>(frame.args.size()));
    if (e.key == "timer") {
        auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - timerStarted_)
                         .count() *
                     60 / 1000;
        return Value::integer(static_cast<int32_t>(std::min<int64_t>(ticks, INT32_MAX)));
    }
    if (std::optional<std::string> clock = clockText(e.key)) return Value::string(*clock);
    if (e.key == "moviepath") return Value::string(in_.moviePath);
    if (e.key == "trace") return Value::integer(trace_ ? 1 : 0);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - in_.started)
                       .count();
    if (e.key == "milliseconds")
        return Value::integer(static_cast<int32_t>(static_cast<uint32_t>(elapsed)));
    if (e.key == "itemdelimiter") return Value::string(std::string(1, in_.itemDelimiter));
    if (e.key == "ticks")
        return Value::integer(static_cast<int32_t>(static_cast<uint32_t>(elapsed * 60 / 1000)));
    throw ScriptFailure{"unknown property \"the " + e.name + "\""};
}

[[gnu::noinline]] void TheProperties::set(const Statement& s, CallFrame& frame) {
    Value v = in_.evaluator.evaluate(*s.value, frame);
    if (s.key == "floatprecision") {
        std::optional<Value> n = numeric(v);
        if (!n) throw ScriptError{s.line, "the floatPrecision needs a number"};
        int32_t p = n->kind() == moa::kKindInteger ? n->asInt() : roundedInt(n->asDouble());
        in_.floatPrecision = std::clamp(p, -host::kMaxFloatDecimals, host::kMaxFloatDecimals);
        return;
    }
    if (s.key == "trace") {
        std::optional<Value> n = numeric(v);
        if (!n) throw ScriptError{s.line, "the trace needs TRUE or FALSE"};
        trace_ = n->asDouble() != 0;
        return;
    }
    if (s.key == "itemdelimiter") {
        std::string text = displayText(v);
        if (text.empty()) throw ScriptError{s.line, "the itemDelimiter needs a character"};
        in_.itemDelimiter = text[0];
        return;
    }
    throw ScriptError{s.line, "the property \"" + s.key + "\" cannot be set"};
}

}  // namespace lingo
