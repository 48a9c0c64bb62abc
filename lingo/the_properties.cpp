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

// The date and time as the language's properties give them, in the C locale.
std::string clockText(const std::string& key) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const char* format = key == "date"        ? "%m/%d/%y"
                         : key == "time"      ? "%I:%M %p"
                         : key == "long time" ? "%I:%M:%S %p"
                         : key == "long date" ? "%A, %B %d, %Y"
                                              : "%Y-%m-%d";
    char text[64];
    size_t n = std::strftime(text, sizeof text, format, &local);
    std::string result(text, n);
    // Hours and days without a leading zero.
    if ((key == "time" || key == "long time") && result.size() > 1 && result[0] == '0')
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
    if (e.key == "date" || e.key == "time" || e.key == "long date" || e.key == "long time" ||
        e.key == "systemdate")
        return Value::string(clockText(e.key));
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
    if (s.key == "itemdelimiter") {
        std::string text = displayText(v);
        if (text.empty()) throw ScriptError{s.line, "the itemDelimiter needs a character"};
        in_.itemDelimiter = text[0];
        return;
    }
    throw ScriptError{s.line, "the property \"" + s.key + "\" cannot be set"};
}

}  // namespace lingo
