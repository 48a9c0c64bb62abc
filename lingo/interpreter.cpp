#include "lingo/interpreter.h"

#include <new>
#include <ostream>

#include "lingo/operators.h"
#include "lingo/stack_room.h"

namespace lingo {

Interpreter::Interpreter(Host& h, std::ostream& o, std::ostream& e, std::string p)
    : host(h), out(o), err(e), prefix(std::move(p)) {}

void Interpreter::report(const std::string& file, int line, const std::string& message) {
    err << prefix << ": " << file << ": " << line << ": " << message << std::endl;
}

void Interpreter::report(const ScriptError& error) {
    report(error.file.empty() ? mainFile : error.file, error.line, error.message);
}

Interpreter::Deeper::Deeper(Interpreter& interpreter, int line) : interpreter_(interpreter) {
    if (++interpreter_.depth > kMaxDepth || stackRoom() < kStackReserve) {
        --interpreter_.depth;
        failAt(line, "expressions and handler calls nested too deeply");
    }
}

Interpreter::TextLevel::TextLevel(Interpreter& interpreter, int line) : interpreter_(interpreter) {
    if (++interpreter_.textDepth > kMaxTextDepth) {
        --interpreter_.textDepth;
        failAt(line, "do and value() nested too deeply");
    }
}

namespace {

// In a parent script's handler, a property its script declares, unless a parameter of the
// handler has the name.
Value* ownerProperty(CallFrame& frame, const std::string& key) {
    if (frame.owner == nullptr || frame.locals.count(key) != 0) return nullptr;
    return frame.owner->ownProperty(key);
}

}  // namespace

bool Interpreter::isGlobal(const CallFrame& frame, const std::string& key) const {
    if (frame.topLevel || frame.declaredGlobals.count(key) != 0) return true;
    // A handler's parameter keeps its name.
    return frame.script == nullptr && !topGlobals.empty() && topGlobals.count(key) != 0 &&
           frame.locals.count(key) == 0;
}

void Interpreter::declareGlobal(const std::string& key, const std::string& name) {
    globals.try_emplace(key);
    globalNames.try_emplace(key, name);
}

void Interpreter::declareTopGlobal(const std::string& key, const std::string& name) {
    declareGlobal(key, name);
    topGlobals.insert(key);
}

Value* Interpreter::find(CallFrame& frame, const std::string& key) {
    if (Value* property = ownerProperty(frame, key)) return property;
    if (isGlobal(frame, key)) {
        auto g = globals.find(key);
        return g == globals.end() ? nullptr : &g->second;
    }
    auto l = frame.locals.find(key);
    return l == frame.locals.end() ? nullptr : &l->second;
}

void Interpreter::assign(CallFrame& frame, const std::string& key, Value v) {
    if (Value* property = ownerProperty(frame, key)) {
        *property = std::move(v);
        return;
    }
    if (isGlobal(frame, key))
        globals[key] = std::move(v);
    else
        frame.locals[key] = std::move(v);
}

void Interpreter::checkpoint() {
    if ((handlerFailed.load() || stopRequested.load()) && isMainThread()) throw StopScript{};
    if (halted.load() && isMainThread()) throw HaltScript{};
    if (stepLimit > 0 && ++steps > stepLimit) stepLimitReached();
}

[[gnu::noinline]] void Interpreter::stepLimitReached() const {
    throw ScriptError{currentLine, "the script ran longer than its limit of " +
                                       std::to_string(stepLimit) + " steps"};
}

Value Interpreter::callFromHost(const std::shared_ptr<HandlerDefinition>& handler,
                                const std::vector<Value>& args) {
    // The caller's thread has a stack of its own; the main thread's count comes back after.
    int outer = depth;
    depth = 0;
    const FloatPrecisionScope precision(floatPrecision);
    try {
        Value result = calls.invoke(*handler, args, handler->line, 1);
        depth = outer;
        return result;
    } catch (const ScriptError& error) {
        report(error.placed ? error.file : handler->file, error.line, error.message);
    } catch (const StopScript&) {
    } catch (const HaltScript&) {
        depth = outer;
        return Value();
    } catch (const std::bad_alloc&) {
        report(handler->file, handler->line, "out of memory");
    }
    depth = outer;
    handlerFailed.store(true);
    return Value();
}

}  // namespace lingo
