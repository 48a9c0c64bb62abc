#include "lingo/script_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "frame/result_name.h"
#include "host/value_body.h"
#include "lingo/builtins.h"
#include "lingo/chunks.h"
#include "lingo/operators.h"
#include "lingo/script_object.h"
#include "lingo/stack_room.h"
#include "lingo/syntax.h"
#include "lingo/xtra_value.h"

namespace lingo {
namespace {

using host::CallResult;
using host::foldedCase;
using host::Host;
using host::MethodInfo;
using host::ObjectBody;
using host::Value;
using host::Xtra;

// Handler calls nested deeper than this are taken as runaway recursion.
constexpr int kMaxCallDepth = 100;
// The one budget of the evaluator's recursion: every expression evaluated inside another, every
// block inside a statement and every handler call takes one level. It holds the highest
// expression the parser accepts with room to spare, and keeps the stack well within its
// limits even in a sanitizer's build; deep expressions inside deep recursion run out of it
// together.
constexpr int kMaxDepth = 4000;
// A level is refused too when less than this much of the thread's stack is left, whatever the
// count: room for the builtins and the host's calls made at the deepest level.
constexpr size_t kStackReserve = 256 * 1024;
// do and value() inside each other.
constexpr int kMaxTextDepth = 100;

// An error with the line it happened on, and the parent script whose line that is (none for
// the script run), told once the error leaves the handler it happened in.
struct ScriptError {
    ScriptError(int at, std::string text, std::string in = {})
        : line(at), message(std::move(text)), script(std::move(in)) {}
    int line;
    std::string message;
    std::string script;
    bool placed = false;
};

// Unwinds the main script after a handler called from another thread failed (already reported),
// or when it was asked to stop.
struct StopScript {};
// Ends the script at halt, without an error.
struct HaltScript {};

enum class Flow { kNormal, kReturn, kExitRepeat, kNextRepeat };

struct Frame {
    std::map<std::string, Value> locals;
    std::map<std::string, bool> declaredGlobals;
    bool topLevel = false;
    int depth = 0;
    std::vector<Value> args;  // a handler's arguments, for the paramCount and param(n)
    Value returned;
    // In a parent script's handler: the object whose properties its names are (the one called,
    // or the ancestor whose script has the handler), and that script.
    ScriptInstance* owner = nullptr;
    Value ownerHeld;
    std::shared_ptr<const ScriptDefinition> script;
};

std::string plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

struct ScriptRunner::State {
    Host& host;
    std::ostream& out;
    std::ostream& err;
    std::string prefix;
    lingo::Program program;
    std::map<std::string, std::shared_ptr<HandlerDefinition>> handlers;
    std::map<std::string, Value> globals;
    std::map<std::string, std::shared_ptr<const ScriptDefinition>> scripts;  // by folded name
    std::vector<std::string> fileScripts;  // the folded names of those addScript added
    std::shared_ptr<ScriptObjects> objects = std::make_shared<ScriptObjects>();
    std::vector<std::string> registered;
    std::atomic<bool> handlerFailed{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> halted{false};  // halt ran, perhaps in a handler on another thread
    int currentLine = 0;              // of the main thread's statement, for the interruption report
    bool mainRunning = false;
    int64_t stepLimit = 0;  // 0: none; see limitRun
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
    int floatPrecision = 4;  // decimals of a float in put and the text conversions
    std::chrono::steady_clock::time_point timerStarted = started;
    lingo::XtraValues xtraValues{host};  // xtra "name": one value for each Xtra

    State(Host& h, std::ostream& o, std::ostream& e, std::string p)
        : host(h), out(o), err(e), prefix(std::move(p)) {}

    void report(int line, const std::string& message) {
        err << prefix << ": " << line << ": " << message << std::endl;
    }
    void report(const ScriptError& error) {
        err << prefix << ": ";
        if (!error.script.empty()) err << error.script << ": ";
        err << error.line << ": " << error.message << std::endl;
    }

    // Throws the error; out of line, so that the message's temporaries take no room in the frames
    // of the recursion.
    [[noreturn]] [[gnu::noinline]] static void fail(int line, const std::string& message) {
        throw ScriptError{line, message};
    }
    [[noreturn]] [[gnu::noinline]] static void fail(int line, const char* message) {
        throw ScriptError{line, message};
    }

    // Takes one level of the nesting of do and value() for its lifetime.
    struct TextLevel {
        TextLevel(State& s, int line) : state(s) {
            if (++state.textDepth > kMaxTextDepth) {
                --state.textDepth;
                fail(line, "do and value() nested too deeply");
            }
        }
        ~TextLevel() { --state.textDepth; }
        TextLevel(const TextLevel&) = delete;
        TextLevel& operator=(const TextLevel&) = delete;
        State& state;
    };

    // Takes one level of the depth budget for its lifetime.
    struct Deeper {
        Deeper(State& s, int line) : state(s) {
            if (++state.depth > kMaxDepth || stackRoom() < kStackReserve) {
                --state.depth;
                fail(line, "expressions and handler calls nested too deeply");
            }
        }
        ~Deeper() { --state.depth; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
        State& state;
    };

    // Variables, by their case-folded names.
    Value* find(Frame& frame, const std::string& key) {
        if (Value* property = ownerProperty(frame, key)) return property;
        if (frame.topLevel || frame.declaredGlobals.count(key) != 0) {
            auto g = globals.find(key);
            return g == globals.end() ? nullptr : &g->second;
        }
        auto l = frame.locals.find(key);
        return l == frame.locals.end() ? nullptr : &l->second;
    }
    void assign(Frame& frame, const std::string& key, Value v) {
        if (Value* property = ownerProperty(frame, key)) {
            *property = std::move(v);
            return;
        }
        if (frame.topLevel || frame.declaredGlobals.count(key) != 0)
            globals[key] = std::move(v);
        else
            frame.locals[key] = std::move(v);
    }

    // In a parent script's handler, a property its script declares, unless a parameter of the
    // handler has the name.
    static Value* ownerProperty(Frame& frame, const std::string& key) {
        if (frame.owner == nullptr || frame.locals.count(key) != 0) return nullptr;
        return frame.owner->ownProperty(key);
    }

    // Expressions.
    Value evaluate(const Expression& e, Frame& frame) {
        Deeper deeper(*this, e.line);
        try {
            return evaluateUnguarded(e, frame);
        } catch (const ScriptFailure& failure) {
            fail(e.line, failure.message);
        }
    }

    std::vector<Value> evaluateAll(const std::vector<lingo::ExpressionPtr>& items, size_t from,
                                   Frame& frame) {
        std::vector<Value> values;
        for (size_t i = from; i < items.size(); ++i)
            values.push_back(evaluate(*items[i], frame));
        return values;
    }

    // Each kind of expression is evaluated in a function of its own, kept out of line, so that a
    // level of a deep expression costs only the frames on its path.
    Value evaluateUnguarded(const Expression& e, Frame& frame) {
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
                return the(e, frame);
            case ExpressionKind::kDot:
                return dot(e, frame);
            case ExpressionKind::kChunk:
                return chunk(e, frame);
            case ExpressionKind::kChunkCount:
                return Value::integer(lingo::chunkCount(
                    lingo::displayText(evaluate(*e.items[0], frame)), e.chunk, itemDelimiter));
            case ExpressionKind::kScript:
                return scriptNamed(e, frame);
            case ExpressionKind::kPropertyOf:
                return propertyOf(e, frame);
        }
        return Value();
    }

    [[gnu::noinline]] Value variable(const Expression& e, Frame& frame) {
        if (Value* v = find(frame, e.key)) return *v;
        // A handler or method without arguments may be named without parentheses.
        if (isCallable(e)) return call(e, {}, frame);
        throw ScriptError{e.line, "unknown name \"" + e.name + "\""};
    }

    [[gnu::noinline]] Value callExpression(const Expression& e, Frame& frame) {
        return call(e, evaluateAll(e.items, 0, frame), frame);
    }

    [[gnu::noinline]] Value unary(const Expression& e, Frame& frame) {
        Value v = evaluate(*e.items[0], frame);
        if (e.op == Operator::kNot) return Value::integer(lingo::truth(v) ? 0 : 1);
        return lingo::negate(v);
    }

    [[gnu::noinline]] Value listLiteral(const Expression& e, Frame& frame) {
        return Value::list(evaluateAll(e.items, 0, frame));
    }

    [[gnu::noinline]] Value propListLiteral(const Expression& e, Frame& frame) {
        std::vector<std::pair<Value, Value>> entries;
        for (size_t i = 0; i + 1 < e.items.size(); i += 2) {
            Value key = evaluate(*e.items[i], frame);
            entries.emplace_back(std::move(key), evaluate(*e.items[i + 1], frame));
        }
        return Value::propList(std::move(entries));
    }

    [[gnu::noinline]] Value index(const Expression& e, Frame& frame) {
        Value list = evaluate(*e.items[0], frame);
        Value at = evaluate(*e.items[1], frame);
        return indexed(list, at);
    }

    [[gnu::noinline]] Value scriptNamed(const Expression& e, Frame& frame) {
        Value name = evaluate(*e.items[0], frame);
        auto found = scripts.find(foldedCase(lingo::displayText(name)));
        if (found == scripts.end())
            throw ScriptError{e.line, "no script named " + lingo::shown(name)};
        return newScriptReference(found->second);
    }

    // the name of x: an object's property (its ancestors' too), an Xtra's, or a property list's.
    [[gnu::noinline]] Value propertyOf(const Expression& e, Frame& frame) {
        Value target = evaluate(*e.items[0], frame);
        if (ScriptInstance* object = scriptInstance(target)) return *property(*object, e);
        if (std::optional<Value> v = lingo::xtraProperty(target, e.key)) return *v;
        if (target.kind() == moa::kKindPropList) return target.getProp(Value::symbol(e.name));
        throw ScriptError{e.line, "the " + e.name + " of needs an object or a property list, not " +
                                      lingo::shown(target)};
    }

    // The property e names on the object or an ancestor; an error when none has it.
    static Value* property(ScriptInstance& object, const Expression& e) {
        Value* found = findProperty(object, e.key);
        if (found == nullptr)
            throw ScriptError{e.line, "property #" + e.name + " not found in " + object.named()};
        return found;
    }

    // A handler called on an object: the object's, or the nearest ancestor's that has it, with
    // the object first among the arguments.
    Value callOnObject(const HandlerPlace& place, const std::vector<Value>& args, int line,
                       int depth) {
        return invoke(*place.handler, args, line, depth, scriptInstance(place.holder));
    }

    [[gnu::noinline]] Value dot(const Expression& e, Frame& frame) {
        Value target = evaluate(*e.items[0], frame);
        if (ScriptInstance* object = scriptInstance(target)) {
            if (Value* found = findProperty(*object, e.key)) return *found;
            HandlerPlace place = findHandler(*object, e.key, false);
            if (place.handler) return callOnObject(place, {target}, e.line, frame.depth + 1);
            throw ScriptError{
                e.line, "neither a property nor a handler #" + e.name + " in " + object->named()};
        }
        if (isCallable(e)) return call(e, {target}, frame);
        if (std::optional<Value> v = lingo::xtraProperty(target, e.key)) return *v;
        if (target.kind() == moa::kKindPropList) return target.getProp(Value::symbol(e.name));
        throw ScriptError{
            e.line, "neither a property nor a handler #" + e.name + " in " + lingo::shown(target)};
    }

    // A chunk number, saturated.
    int32_t chunkNumber(const Expression& e, Frame& frame) {
        Value v = evaluate(e, frame);
        std::optional<Value> n = lingo::numeric(v);
        if (!n) throw ScriptError{e.line, "a chunk needs a number, not " + lingo::shown(v)};
        return n->kind() == moa::kKindInteger ? n->asInt() : lingo::roundedInt(n->asDouble());
    }

    struct ChunkBounds {
        std::string text;  // the whole string the chunk is of
        int32_t from;
        int32_t to;
    };
    ChunkBounds chunkBounds(const Expression& e, Frame& frame) {
        ChunkBounds b;
        b.text = lingo::displayText(evaluate(*e.items[0], frame));
        if (e.last) {
            b.from = b.to = lingo::chunkCount(b.text, e.chunk, itemDelimiter);
        } else {
            b.from = chunkNumber(*e.items[1], frame);
            b.to = e.items.size() > 2 ? chunkNumber(*e.items[2], frame) : b.from;
        }
        return b;
    }

    [[gnu::noinline]] Value chunk(const Expression& e, Frame& frame) {
        ChunkBounds b = chunkBounds(e, frame);
        return Value::string(lingo::chunkText(b.text, e.chunk, b.from, b.to, itemDelimiter));
    }

    // The date and time as the language's properties give them, in the C locale.
    static std::string clockText(const std::string& key) {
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

    // Puts v into, after or before a variable or a chunk of one, writing each enclosing string
    // back in turn.
    void store(const Expression& target, PutMode mode, const Value& v, Frame& frame) {
        Deeper deeper(*this, target.line);
        if (target.kind == ExpressionKind::kVariable) {
            if (mode == PutMode::kInto) return assign(frame, target.key, v);
            Value* old = find(frame, target.key);
            Value current = old != nullptr ? *old : Value::string("");
            assign(frame, target.key,
                   mode == PutMode::kAfter ? lingo::join(current, v, false)
                                           : lingo::join(v, current, false));
            return;
        }
        ChunkBounds b = chunkBounds(target, frame);
        std::string made = lingo::chunkPut(b.text, target.chunk, b.from, b.to, itemDelimiter,
                                           lingo::displayText(v), mode);
        store(*target.items[0], PutMode::kInto, Value::string(made), frame);
    }

    [[gnu::noinline]] void deleteChunk(const Statement& s, Frame& frame) {
        const Expression& target = *s.target;
        ChunkBounds b = chunkBounds(target, frame);
        std::string made = lingo::chunkDelete(b.text, target.chunk, b.from, b.to, itemDelimiter);
        try {
            store(*target.items[0], PutMode::kInto, Value::string(made), frame);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{s.line, failure.message};
        }
    }

    // Sets the property where it is, on the object or an ancestor.
    static void setProperty(ScriptInstance& object, const std::string& key, const std::string& name,
                            Value v, int line) {
        Value* found = nullptr;
        try {
            found = findProperty(object, key);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{line, failure.message};
        }
        if (found == nullptr)
            throw ScriptError{line, "property #" + name + " not found in " + object.named()};
        *found = std::move(v);
    }

    // set the name of x to v, the name of x = v
    [[gnu::noinline]] void setPropertyOf(const Statement& s, Frame& frame) {
        Value target = evaluate(*s.target, frame);
        Value v = evaluate(*s.value, frame);
        if (ScriptInstance* object = scriptInstance(target))
            return setProperty(*object, s.key, s.key, std::move(v), s.line);
        if (target.kind() == moa::kKindPropList) {
            target.setProp(Value::symbol(s.key), std::move(v));
            return;
        }
        throw ScriptError{s.line, "the " + s.key + " of needs an object or a property list, not " +
                                      lingo::shown(target)};
    }

    [[gnu::noinline]] void setThe(const Statement& s, Frame& frame) {
        Value v = evaluate(*s.value, frame);
        if (s.key == "floatprecision") {
            std::optional<Value> n = lingo::numeric(v);
            if (!n) throw ScriptError{s.line, "the floatPrecision needs a number"};
            int32_t p =
                n->kind() == moa::kKindInteger ? n->asInt() : lingo::roundedInt(n->asDouble());
            floatPrecision = std::clamp(p, -host::kMaxFloatDecimals, host::kMaxFloatDecimals);
            return;
        }
        if (s.key == "itemdelimiter") {
            std::string text = lingo::displayText(v);
            if (text.empty()) throw ScriptError{s.line, "the itemDelimiter needs a character"};
            itemDelimiter = text[0];
            return;
        }
        throw ScriptError{s.line, "the property \"" + s.key + "\" cannot be set"};
    }

    Value indexed(const Value& list, const Value& index) {
        if (list.kind() == moa::kKindPropList && index.kind() != moa::kKindInteger) {
            int32_t i = list.findProp(index);
            if (i == 0) throw ScriptFailure{"property " + lingo::shown(index) + " not found"};
            return list.at(i);
        }
        return *lingo::callBuiltin("getAt", {list, index});
    }

    [[gnu::noinline]] Value the(const Expression& e, Frame& frame) {
        if (e.key == "maxinteger") return Value::integer(std::numeric_limits<int32_t>::max());
        if (e.key == "floatprecision") return Value::integer(floatPrecision);
        if (e.key == "number of xtras")
            return Value::integer(static_cast<int32_t>(host.xtras().size()));
        if (e.key == "paramcount") return Value::integer(static_cast<int32_t>(frame.args.size()));
        if (e.key == "timer") {
            auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - timerStarted)
                             .count() *
                         60 / 1000;
            return Value::integer(static_cast<int32_t>(std::min<int64_t>(ticks, INT32_MAX)));
        }
        if (e.key == "date" || e.key == "time" || e.key == "long date" || e.key == "long time" ||
            e.key == "systemdate")
            return Value::string(clockText(e.key));
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
        if (e.key == "milliseconds")
            return Value::integer(static_cast<int32_t>(static_cast<uint32_t>(elapsed)));
        if (e.key == "itemdelimiter") return Value::string(std::string(1, itemDelimiter));
        if (e.key == "ticks")
            return Value::integer(static_cast<int32_t>(static_cast<uint32_t>(elapsed * 60 / 1000)));
        throw ScriptFailure{"unknown property \"the " + e.name + "\""};
    }

    // A chain of one precedence level, left to right: each link applies its operator to the
    // result so far and the next operand; an operator's failure is reported on its line.
    [[gnu::noinline]] Value binary(const Expression& e, Frame& frame) {
        const Operator first = e.links.front().op;
        if (first == Operator::kAnd || first == Operator::kOr) {
            bool result = lingo::truth(evaluate(*e.items[0], frame));
            for (size_t i = 1; i < e.items.size(); ++i) {
                // and stops at a false result, or at a true one
                if ((e.links[i - 1].op == Operator::kAnd) != result) continue;
                result = lingo::truth(evaluate(*e.items[i], frame));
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
                    result = lingo::arithmetic(link.op, result, b);
                else
                    result = Value::integer(lingo::compare(link.op, result, b) ? 1 : 0);
            } catch (const ScriptFailure& failure) {
                fail(link.line, failure.message);
            }
        }
        return result;
    }

    static bool isArithmetic(Operator op) {
        return op == Operator::kAdd || op == Operator::kSubtract || op == Operator::kMultiply ||
               op == Operator::kDivide || op == Operator::kModulo;
    }

    // A chain of & and &&: the texts joined into one string, which grows once instead of being
    // copied at each link.
    Value joined(const Expression& e, Frame& frame) {
        std::string text = lingo::displayText(evaluate(*e.items[0], frame));
        for (size_t i = 1; i < e.items.size(); ++i) {
            Value b = evaluate(*e.items[i], frame);
            const OperatorLink& link = e.links[i - 1];
            try {
                lingo::appendJoined(text, b, link.op == Operator::kJoinWithSpace);
            } catch (const ScriptFailure& failure) {
                fail(link.line, failure.message);
            }
        }
        return Value::string(text);
    }

    // " returned CODE (its name)", for a method's failure code.
    static std::string returnedCode(moa::HostResult code) {
        const std::string_view named = frame::resultName(code);
        return " returned " + std::to_string(code) +
               (named.empty() ? "" : " (" + std::string(named) + ")");
    }

    // new(xtra "name", args...) and xtra("name").new(args...): args[0] is the Xtra.
    Value newObject(Xtra& xtra, const std::vector<Value>& all, int line) {
        const std::vector<Value> args(all.begin() + 1, all.end());
        if (const MethodInfo* construct = xtra.findMethod("new")) {
            if (!construct->variableArguments && args.size() != construct->argumentTypes.size())
                throw ScriptError{line, "new(xtra \"" + xtra.name() + "\") expects " +
                                            plural(construct->argumentTypes.size(), "argument") +
                                            ", got " + std::to_string(args.size())};
        }
        CallResult r = xtra.newObject(args);
        if (r.result.isVoid())
            throw ScriptError{
                line, "new(xtra \"" + xtra.name() + "\") failed with " + std::to_string(r.code)};
        if (r.code != moa::kOk) report(line, "new" + returnedCode(r.code));
        return r.result;
    }

    // Calls: the script's handlers, then the built-in functions, then the Xtras' methods.
    bool isCallable(const Expression& e) {
        if (handlers.count(e.key) != 0 || lingo::isBuiltin(e.key) || lingo::isXtraFunction(e.key))
            return true;
        if (e.key == "starttimer") return true;
        for (Xtra* x : host.xtras())
            if (x->findMethod(e.name) != nullptr) return true;
        return false;
    }

    // new(script "name", args...): the object, on which the script's own new handler runs
    // when it has one; then the new handler's result is new's.
    Value newFromScript(const ScriptReference& script, const std::vector<Value>& args, int line,
                        Frame& frame) {
        Value object = newScriptInstance(script.script(), objects);
        auto handler = script.script()->handlers.find("new");
        if (handler == script.script()->handlers.end()) return object;
        std::vector<Value> withObject{object};
        withObject.insert(withObject.end(), args.begin() + 1, args.end());
        return invoke(*handler->second, withObject, line, frame.depth + 1, scriptInstance(object));
    }

    // call(#handler, object or list of objects, args...) and callAncestor: the handler of each
    // object (of its ancestor for callAncestor), with the object first. A list's objects without
    // the handler are passed over; a single one is an error.
    Value callByName(const Expression& e, const std::vector<Value>& args, Frame& frame) {
        const bool ancestor = e.key == "callancestor";
        if (args.size() < 2 || args[0].kind() != moa::kKindSymbol)
            throw ScriptError{e.line, e.name + " needs a handler's symbol and an object"};
        const std::string key = foldedCase(args[0].asString());
        std::vector<Value> objects;
        const bool list = args[1].kind() == moa::kKindList;
        if (list) {
            for (int32_t i = 1; i <= args[1].count(); ++i)
                objects.push_back(args[1].at(i));
        } else {
            objects.push_back(args[1]);
        }
        Value result;
        for (const Value& target : objects) {
            ScriptInstance* object = scriptInstance(target);
            HandlerPlace place;
            try {
                if (object != nullptr) place = findHandler(*object, key, ancestor);
            } catch (const ScriptFailure& failure) {
                throw ScriptError{e.line, failure.message};
            }
            if (!place.handler) {
                if (list) continue;
                throw ScriptError{e.line,
                                  "no handler #" + args[0].asString() + " in " +
                                      (object != nullptr ? object->named() : lingo::shown(target))};
            }
            std::vector<Value> withObject{target};
            withObject.insert(withObject.end(), args.begin() + 2, args.end());
            result = callOnObject(place, withObject, e.line, frame.depth + 1);
        }
        return result;
    }

    // The list functions on an object's properties (getaProp, getProp, setaProp, setProp) and
    // handler(object, #name), whether it has the handler; nullopt for other calls.
    std::optional<Value> objectFunction(ScriptInstance& object, const Expression& e,
                                        const std::vector<Value>& args) {
        const bool named = args.size() >= 2 && (args[1].kind() == moa::kKindSymbol ||
                                                args[1].kind() == moa::kKindString);
        const std::string key = named ? foldedCase(args[1].asString()) : std::string();
        try {
            if (e.key == "handler" && args.size() == 2 && named)
                return Value::integer(findHandler(object, key, false).handler ? 1 : 0);
            if ((e.key == "getaprop" || e.key == "getprop") && args.size() == 2 && named) {
                if (const Value* found = findProperty(object, key)) return *found;
                if (e.key == "getaprop") return Value();
                throw ScriptFailure{"property #" + args[1].asString() + " not found in " +
                                    object.named()};
            }
        } catch (const ScriptFailure& failure) {
            throw ScriptError{e.line, failure.message};
        }
        if ((e.key == "setaprop" || e.key == "setprop") && args.size() == 3 && named) {
            setProperty(object, key, args[1].asString(), args[2], e.line);
            return Value();
        }
        const bool property =
            e.key == "getaprop" || e.key == "getprop" || e.key == "setaprop" || e.key == "setprop";
        if ((property || e.key == "handler") && args.size() >= 2 && !named)
            throw ScriptError{e.line, e.name + " needs a symbol after " + object.named() +
                                          ", not " + lingo::shown(args[1])};
        return std::nullopt;
    }

    // Calls the handler, function or method e names.
    Value call(const Expression& e, const std::vector<Value>& args, Frame& frame) {
        if (!args.empty()) {
            if (const ScriptReference* script = scriptReference(args[0]);
                script != nullptr && e.key == "new")
                return newFromScript(*script, args, e.line, frame);
            // A handler of an object named first: the message goes to the object.
            if (ScriptInstance* object = scriptInstance(args[0])) {
                HandlerPlace place;
                try {
                    place = findHandler(*object, e.key, false);
                } catch (const ScriptFailure& failure) {
                    throw ScriptError{e.line, failure.message};
                }
                if (place.handler) return callOnObject(place, args, e.line, frame.depth + 1);
                if (std::optional<Value> v = objectFunction(*object, e, args)) return *v;
            }
        }
        if (e.key == "call" || e.key == "callancestor") return callByName(e, args, frame);
        if (e.key == "value" && args.size() == 1 && args[0].kind() == moa::kKindString)
            return valueOfText(args[0].asString(), frame, e.line);
        if (Xtra* xtra = e.key == "new" && !args.empty() ? lingo::referencedXtra(args[0]) : nullptr)
            return newObject(*xtra, args, e.line);
        if (e.key == "starttimer" && args.empty()) {
            timerStarted = std::chrono::steady_clock::now();
            return Value();
        }
        if (e.key == "param" && args.size() == 1) {
            std::optional<Value> n = lingo::numeric(args[0]);
            if (!n) throw ScriptError{e.line, "param needs a number"};
            int32_t i =
                n->kind() == moa::kKindInteger ? n->asInt() : lingo::roundedInt(n->asDouble());
            return i >= 1 && static_cast<size_t>(i) <= frame.args.size()
                       ? frame.args[static_cast<size_t>(i) - 1]
                       : Value();
        }
        auto handler = handlers.find(e.key);
        if (handler != handlers.end())
            return invoke(*handler->second, args, e.line, frame.depth + 1);
        try {
            if (std::optional<Value> v = lingo::callXtraFunction(xtraValues, e.key, args))
                return *v;
            if (std::optional<Value> v = lingo::callBuiltin(e.key, args)) return *v;
        } catch (const ScriptFailure& failure) {
            throw ScriptError{e.line, failure.message};
        }
        if (e.key == "new")
            throw ScriptError{
                e.line, "new needs an Xtra or a script first, as in new(xtra \"name\"), not " +
                            (args.empty() ? "nothing" : lingo::shown(args[0]))};
        if (e.key == "handler")
            throw ScriptError{e.line, "handler needs an object and a handler's symbol"};
        return callMethod(e.name, args, e.line);
    }

    Value callMethod(const std::string& name, const std::vector<Value>& args, int line) {
        Xtra* xtra = nullptr;
        const MethodInfo* method = nullptr;
        // A child object first names its own Xtra.
        if (!args.empty()) {
            if (const ObjectBody* object = args[0].asObject()) {
                const MethodInfo* m = object->owner().findMethod(name);
                if (m != nullptr && !m->global) {
                    xtra = &object->owner();
                    method = m;
                }
            }
        }
        for (Xtra* x : host.xtras()) {
            if (method != nullptr) break;
            if (const MethodInfo* m = x->findMethod(name)) {
                xtra = x;
                method = m;
            }
        }
        if (method == nullptr) throw ScriptError{line, "unknown name \"" + name + "\""};
        if (!method->global) {
            const ObjectBody* object = args.empty() ? nullptr : args[0].asObject();
            if (object == nullptr || lingo::referencedXtra(args[0]) != nullptr ||
                &object->owner() != xtra)
                throw ScriptError{line, method->name + " needs a " + xtra->name() +
                                            " object as its first argument"};
        }
        if (!method->variableArguments) {
            size_t expected = method->argumentTypes.size() + (method->global ? 0 : 1);
            if (args.size() != expected)
                throw ScriptError{line, method->name + " expects " + plural(expected, "argument") +
                                            (method->global ? "" : " (the object first)") +
                                            ", got " + std::to_string(args.size())};
        }
        CallResult r = xtra->call(method->name, args);
        if (r.code != moa::kOk) report(line, method->name + returnedCode(r.code));
        return r.result;
    }

    // Runs a handler; owner: the object whose properties a parent script's handler sees.
    Value invoke(const HandlerDefinition& handler, const std::vector<Value>& args, int line,
                 int depth, ScriptInstance* owner = nullptr) {
        if (depth > kMaxCallDepth)
            throw ScriptError{line, "handler " + handler.name + " called itself too deeply"};
        Deeper deeper(*this, line);
        Frame frame;
        frame.depth = depth;
        frame.args = args;
        for (size_t i = 0; i < handler.parameters.size(); ++i)
            frame.locals[handler.parameters[i]] = i < args.size() ? args[i] : Value();
        if (owner != nullptr) {
            frame.owner = owner;
            frame.ownerHeld = Value::object(owner);
            frame.script = owner->script();
            for (const std::string& key : frame.script->globals)
                frame.declaredGlobals[key] = true;
        }
        try {
            execute(handler.body, frame);
        } catch (ScriptError& error) {
            if (!error.placed) {
                error.placed = true;
                if (frame.script) error.script = frame.script->name;
            }
            throw;
        }
        return frame.returned;
    }

    // Statements.
    [[gnu::noinline]] Flow execute(const Block& block, Frame& frame) {
        for (const auto& statement : block) {
            if (isMainThread()) currentLine = statement->line;
            Flow flow = executeGuarded(*statement, frame);
            // Objects that only hold each other are freed between statements, where nothing
            // but values refers to them.
            if (objects->collectionDue()) objects->collect();
            // Handler calls waiting for the lock are served between statements.
            if (mainRunning && isMainThread()) host.yieldScriptLock();
            checkpoint();
            if (flow != Flow::kNormal) return flow;
        }
        return Flow::kNormal;
    }

    // Where the main thread notices a failed handler or a request to stop.
    // Every statement and every turn of a loop passes here.
    void checkpoint() {
        if ((handlerFailed.load() || stopRequested.load()) && isMainThread()) throw StopScript{};
        if (halted.load() && isMainThread()) throw HaltScript{};
        if (stepLimit > 0 && ++steps > stepLimit) stepLimitReached();
    }

    [[noreturn]] [[gnu::noinline]] void stepLimitReached() const {
        throw ScriptError{currentLine, "the script ran longer than its limit of " +
                                           std::to_string(stepLimit) + " steps"};
    }

    // A statement whose allocation fails ends the script with an error, not the process.
    Flow executeGuarded(const Statement& s, Frame& frame) {
        Deeper deeper(*this, s.line);
        try {
            return executeOne(s, frame);
        } catch (const std::bad_alloc&) {
            fail(s.line, "out of memory");
        } catch (const std::length_error&) {
            fail(s.line, "out of memory");
        }
    }

    std::thread::id mainThread;
    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

    // As with expressions, each kind of statement has a function of its own, out of line.
    [[gnu::noinline]] Flow executeOne(const Statement& s, Frame& frame) {
        switch (s.kind) {
            case StatementKind::kAssign:
                assignStatement(s, frame);
                break;
            case StatementKind::kAssignIndex:
                assignIndex(s, frame);
                break;
            case StatementKind::kCall:
                callStatement(s, frame);
                break;
            case StatementKind::kPut:
                put(s, frame);
                break;
            case StatementKind::kReturn:
                returnStatement(s, frame);
                return Flow::kReturn;
            case StatementKind::kIf:
                return ifStatement(s, frame);
            case StatementKind::kRepeatWhile:
                return repeatWhile(s, frame);
            case StatementKind::kCase:
                return caseStatement(s, frame);
            case StatementKind::kRepeatWith:
                return repeatWith(s, frame);
            case StatementKind::kRepeatIn:
                return repeatIn(s, frame);
            case StatementKind::kExitRepeat:
                return Flow::kExitRepeat;
            case StatementKind::kNextRepeat:
                return Flow::kNextRepeat;
            case StatementKind::kWait:
                wait(s, frame);
                break;
            case StatementKind::kGlobal:
                declareGlobals(s, frame);
                break;
            case StatementKind::kDelete:
                deleteChunk(s, frame);
                break;
            case StatementKind::kSetThe:
                setThe(s, frame);
                break;
            case StatementKind::kSetProperty:
                setPropertyOf(s, frame);
                break;
            case StatementKind::kDo:
                return doStatement(s, frame);
            case StatementKind::kNothing:
                break;
            case StatementKind::kHalt:
                halted.store(true);
                throw HaltScript{};
        }
        return Flow::kNormal;
    }

    [[gnu::noinline]] void callStatement(const Statement& s, Frame& frame) {
        evaluate(*s.value, frame);
    }

    [[gnu::noinline]] void declareGlobals(const Statement& s, Frame& frame) {
        for (const std::string& key : s.keys)
            frame.declaredGlobals[key] = true;
    }

    [[gnu::noinline]] void assignStatement(const Statement& s, Frame& frame) {
        assign(frame, s.key, evaluate(*s.value, frame));
    }

    [[gnu::noinline]] void assignIndex(const Statement& s, Frame& frame) {
        Value list = evaluate(*s.target, frame);
        Value index = evaluate(*s.index, frame);
        Value v = evaluate(*s.value, frame);
        if (ScriptInstance* object = scriptInstance(list);
            object != nullptr && index.kind() == moa::kKindSymbol) {
            setProperty(*object, foldedCase(index.asString()), index.asString(), std::move(v),
                        s.line);
            return;
        }
        // x.name = v of a value with no properties to set (an Xtra's name among them).
        if (index.kind() == moa::kKindSymbol && list.kind() != moa::kKindList &&
            list.kind() != moa::kKindPropList)
            throw ScriptError{s.line, "the " + index.asString() +
                                          " of needs an object or a property list, not " +
                                          lingo::shown(list)};
        try {
            if (list.kind() == moa::kKindPropList && index.kind() != moa::kKindInteger)
                lingo::callBuiltin("setaProp", {list, index, v});
            else
                lingo::callBuiltin("setAt", {list, index, v});
        } catch (const ScriptFailure& failure) {
            throw ScriptError{s.line, failure.message};
        }
    }

    [[gnu::noinline]] void put(const Statement& s, Frame& frame) {
        Value v = evaluate(*s.value, frame);
        if (s.target) {
            try {
                store(*s.target, s.mode, v, frame);
            } catch (const ScriptFailure& failure) {
                throw ScriptError{s.line, failure.message};
            }
            return;
        }
        std::string text = shownByPut(v);
        for (const auto& more : s.more)
            text += " " + shownByPut(evaluate(*more, frame));
        // RETURN inside a value shows as a line break.
        std::replace(text.begin(), text.end(), '\r', '\n');
        out << text << std::endl;
    }

    // The literal, floats (inside lists too) with the floatPrecision's decimals.
    std::string shownByPut(const Value& v) const { return v.literal(floatPrecision); }

    // value(text): a literal, or an expression evaluated here; VOID when the text is neither or
    // its evaluation fails.
    Value valueOfText(const std::string& text, Frame& frame, int line) {
        if (std::optional<Value> literal = Value::parse(text)) return *literal;
        TextLevel level(*this, line);
        lingo::ParseResult parsed = lingo::parse("return " + text);
        if (!parsed.error.empty() || !parsed.program.handlers.empty() ||
            parsed.program.main.size() != 1 || !parsed.program.main[0]->value)
            return Value();
        try {
            return evaluate(*parsed.program.main[0]->value, frame);
        } catch (const ScriptError&) {
            return Value();
        }
    }

    // The text parsed and its statements run here, in the frame of the statement.
    [[gnu::noinline]] Flow doStatement(const Statement& s, Frame& frame) {
        std::string text = lingo::displayText(evaluate(*s.value, frame));
        TextLevel level(*this, s.line);
        lingo::ParseResult parsed = lingo::parse(text);
        if (!parsed.error.empty())
            throw ScriptError{s.line, "do: " + parsed.error + " (line " +
                                          std::to_string(parsed.errorLine) + " of the text)"};
        if (!parsed.program.handlers.empty())
            throw ScriptError{s.line, "do: the text cannot define handlers"};
        if (!parsed.program.scripts.empty())
            throw ScriptError{s.line, "do: the text cannot define scripts"};
        // Kept alive while its statements run: a handler they call may run another do.
        auto program = std::make_shared<lingo::Program>(std::move(parsed.program));
        Flow flow = execute(program->main, frame);
        return flow == Flow::kReturn ? flow : Flow::kNormal;
    }

    [[gnu::noinline]] void returnStatement(const Statement& s, Frame& frame) {
        frame.returned = s.value ? evaluate(*s.value, frame) : Value();
    }

    [[gnu::noinline]] Flow ifStatement(const Statement& s, Frame& frame) {
        for (const auto& branch : s.branches) {
            if (condition(*branch.condition, frame)) return execute(branch.body, frame);
        }
        return execute(s.elseBlock, frame);
    }

    [[gnu::noinline]] Flow repeatWhile(const Statement& s, Frame& frame) {
        while (condition(*s.condition, frame)) {
            checkpoint();
            Flow flow = execute(s.body, frame);
            if (flow == Flow::kExitRepeat) break;
            if (flow == Flow::kReturn) return flow;
        }
        return Flow::kNormal;
    }

    [[gnu::noinline]] Flow caseStatement(const Statement& s, Frame& frame) {
        Value subject = evaluate(*s.value, frame);
        for (const auto& branch : s.branches) {
            for (const auto& label : branch.values) {
                Value v = evaluate(*label, frame);
                bool same = false;
                try {
                    same = lingo::compare(Operator::kEqual, subject, v);
                } catch (const ScriptFailure&) {
                }
                if (same) return execute(branch.body, frame);
            }
        }
        return execute(s.elseBlock, frame);
    }

    [[gnu::noinline]] Flow repeatIn(const Statement& s, Frame& frame) {
        Value list = evaluate(*s.value, frame);
        if (list.kind() != moa::kKindList && list.kind() != moa::kKindPropList)
            throw ScriptError{s.line, "repeat with ... in needs a list"};
        for (int32_t i = 1; i <= list.count(); ++i) {
            checkpoint();
            assign(frame, s.key, list.at(i));
            Flow flow = execute(s.body, frame);
            if (flow == Flow::kExitRepeat) break;
            if (flow == Flow::kReturn) return flow;
        }
        return Flow::kNormal;
    }

    bool condition(const Expression& e, Frame& frame) {
        Value v = evaluate(e, frame);
        try {
            return lingo::truth(v);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{e.line, failure.message};
        }
    }

    [[gnu::noinline]] Flow repeatWith(const Statement& s, Frame& frame) {
        auto bound = [&](const Expression& e) -> int64_t {
            std::optional<Value> n = lingo::numeric(evaluate(e, frame));
            if (!n) throw ScriptError{s.line, "repeat with needs numbers"};
            return n->kind() == moa::kKindInteger ? n->asInt() : lingo::roundedInt(n->asDouble());
        };
        int64_t from = bound(*s.start);
        int64_t to = bound(*s.limit);
        int64_t step = s.down ? -1 : 1;
        for (int64_t i = from; s.down ? i >= to : i <= to; i += step) {
            checkpoint();
            assign(frame, s.key, Value::integer(static_cast<int32_t>(i)));
            Flow flow = execute(s.body, frame);
            if (flow == Flow::kExitRepeat) break;
            if (flow == Flow::kReturn) return flow;
        }
        return Flow::kNormal;
    }

    // The lock is given up for the wait, so the notifier's handler calls run meanwhile.
    [[gnu::noinline]] void wait(const Statement& s, Frame& frame) {
        std::optional<Value> n = lingo::numeric(evaluate(*s.value, frame));
        if (!n) throw ScriptError{s.line, "wait needs a number of milliseconds"};
        double ms = std::max(0.0, n->asDouble());
        if (waitLimit >= 0) ms = std::min(ms, static_cast<double>(waitLimit));
        if (waitBudget >= 0) {
            ms = std::min(ms, waitBudget);
            waitBudget -= ms;
        }
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(static_cast<int64_t>(std::min(ms, 1e12) * 1000));
        const host::ScriptLockRelease released(host);
        while (!handlerFailed.load() && !stopRequested.load() && !halted.load()) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                deadline - now, std::chrono::milliseconds(20)));
        }
    }

    // A handler called through the host's player, on whatever thread the caller is.
    Value callFromHost(const std::shared_ptr<HandlerDefinition>& handler,
                       const std::vector<Value>& args) {
        // The caller's thread has a stack of its own; the main thread's count comes back after.
        int outer = depth;
        depth = 0;
        const lingo::FloatPrecisionScope precision(floatPrecision);
        try {
            Value result = invoke(*handler, args, handler->line, 1);
            depth = outer;
            return result;
        } catch (const ScriptError& error) {
            report(error);
        } catch (const StopScript&) {
        } catch (const HaltScript&) {
            depth = outer;
            return Value();
        } catch (const std::bad_alloc&) {
            report(handler->line, "out of memory");
        }
        depth = outer;
        handlerFailed.store(true);
        return Value();
    }
};

ScriptRunner::ScriptRunner(Host& host, std::ostream& out, std::ostream& err, std::string prefix)
    : state_(std::make_unique<State>(host, out, err, std::move(prefix))) {}

ScriptRunner::~ScriptRunner() {
    // Under the lock no handler of ours is running, and none starts after the removal.
    const host::ScriptLockGuard scriptLock(state_->host);
    for (const std::string& name : state_->registered)
        state_->host.removeHandler(name);
    // Objects held only by each other go too.
    state_->objects->release();
}

int ScriptRunner::addScript(std::string_view name, std::string_view source) {
    State& s = *state_;
    lingo::ParseResult parsed;
    try {
        parsed = lingo::parseScript(source, name);
    } catch (const std::bad_alloc&) {
        s.report(ScriptError{0, "out of memory", std::string(name)});
        return 1;
    }
    if (!parsed.error.empty()) {
        s.report(ScriptError{parsed.errorLine, parsed.error, std::string(name)});
        return 1;
    }
    const host::ScriptLockGuard scriptLock(s.host);
    for (const auto& script : parsed.program.scripts) {
        s.scripts[script->key] = script;
        s.fileScripts.push_back(script->key);
    }
    return 0;
}

void ScriptRunner::requestStop() {
    state_->stopRequested.store(true);
}

void ScriptRunner::limitRun(int64_t statements, int32_t waitMilliseconds,
                            int32_t totalWaitMilliseconds) {
    state_->stepLimit = statements;
    state_->waitLimit = waitMilliseconds;
    state_->waitBudget = totalWaitMilliseconds;
}

Value ScriptRunner::global(std::string_view name) const {
    auto found = state_->globals.find(foldedCase(name));
    return found == state_->globals.end() ? Value() : found->second;
}

int ScriptRunner::runMore(std::string_view source) {
    state_->handlerFailed.store(false);
    const int status = run(source);
    state_->stopRequested.store(false);
    return status;
}

int ScriptRunner::run(std::string_view source) {
    State& s = *state_;
    lingo::ParseResult parsed;
    try {
        parsed = lingo::parse(source);
    } catch (const std::bad_alloc&) {
        s.report(0, "out of memory");
        return 1;
    }
    if (!parsed.error.empty()) {
        s.report(parsed.errorLine, parsed.error);
        return 1;
    }
    // A script block may not take the place of a script of its own file.
    for (const auto& script : parsed.program.scripts) {
        if (std::find(s.fileScripts.begin(), s.fileScripts.end(), script->key) !=
            s.fileScripts.end()) {
            s.report(script->line, "two scripts named \"" + script->name + "\"");
            return 1;
        }
    }
    // Held until the end, whatever leaves the script.
    const host::ScriptLockGuard scriptLock(s.host);
    s.program = std::move(parsed.program);
    for (const auto& script : s.program.scripts)
        s.scripts[script->key] = script;
    for (const auto& handler : s.program.handlers) {
        s.handlers[handler->key] = handler;
        s.host.setHandler(handler->name,
                          [state = state_.get(), handler](const std::vector<Value>& args) {
                              return state->callFromHost(handler, args);
                          });
        if (std::find(s.registered.begin(), s.registered.end(), handler->name) ==
            s.registered.end())
            s.registered.push_back(handler->name);
    }
    s.mainThread = std::this_thread::get_id();
    s.mainRunning = true;
    int status = 0;
    Frame frame;
    frame.topLevel = true;
    const lingo::FloatPrecisionScope precision(s.floatPrecision);
    try {
        s.execute(s.program.main, frame);
    } catch (const ScriptError& error) {
        s.report(error);
        status = 1;
    } catch (const StopScript&) {
        status = 1;
    } catch (const HaltScript&) {
    } catch (const std::bad_alloc&) {
        s.report(s.currentLine, "out of memory");
        status = 1;
    }
    if (s.handlerFailed.load()) status = 1;
    if (s.stopRequested.load() && !s.handlerFailed.load()) {
        s.report(s.currentLine, "interrupted");
        status = 130;
    }
    s.mainRunning = false;
    return status;
}

}  // namespace lingo
