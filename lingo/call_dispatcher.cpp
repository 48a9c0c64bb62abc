#include "lingo/call_dispatcher.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "frame/result_name.h"
#include "host/value_body.h"
#include "lingo/builtins.h"
#include "lingo/interpreter.h"
#include "lingo/operators.h"
#include "lingo/xtra_value.h"

namespace lingo {
namespace {

using host::CallResult;
using host::foldedCase;
using host::MethodInfo;
using host::ObjectBody;
using host::Xtra;

std::string plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// " returned CODE (its name)", for a method's failure code.
std::string returnedCode(moa::HostResult code) {
    const std::string_view named = frame::resultName(code);
    return " returned " + std::to_string(code) +
           (named.empty() ? "" : " (" + std::string(named) + ")");
}

}  // namespace

bool CallDispatcher::isCallable(const Expression& e) {
    if (in_.handlers.count(e.key) != 0) return true;
    if (const Builtin* builtin = findBuiltin(e.key); builtin != nullptr && builtin->bare)
        return true;
    for (Xtra* x : in_.host.xtras())
        if (x->findMethod(e.name) != nullptr) return true;
    return false;
}

// In order: a handler of an object named first (the message goes to the object); a builtin that
// a handler cannot replace; the script's handlers; the other builtins; the Xtras' methods.
Value CallDispatcher::call(const Expression& e, const Args& args, CallFrame& frame) {
    if (!args.empty()) {
        if (ParentScriptObject* object = parentScriptObject(args[0])) {
            HandlerPlace place;
            try {
                place = findHandler(*object, e.key, false);
            } catch (const ScriptFailure& failure) {
                throw ScriptError{e.line, failure.message};
            }
            if (place.handler) return callOnObject(place, args, e.line, frame.depth + 1);
        }
    }
    const Builtin* builtin = findBuiltin(e.key);
    if (builtin != nullptr && builtin->script != nullptr &&
        builtin->turn == BuiltinTurn::kBeforeHandlers) {
        if (std::optional<Value> v = builtin->script(*this, e, args, frame)) return *v;
    }
    auto handler = in_.handlers.find(e.key);
    if (handler != in_.handlers.end())
        return invoke(*handler->second, args, e.line, frame.depth + 1);
    if (builtin != nullptr) {
        try {
            if (builtin->script != nullptr && builtin->turn == BuiltinTurn::kAfterHandlers) {
                if (std::optional<Value> v = builtin->script(*this, e, args, frame)) return *v;
            }
            if (builtin->run) return runBuiltin(*builtin, e.key, args);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{e.line, failure.message};
        }
    }
    return callMethod(e.name, args, e.line, frame);
}

Value CallDispatcher::callOnObject(const HandlerPlace& place, const Args& args, int line,
                                   int depth) {
    return invoke(*place.handler, args, line, depth, parentScriptObject(place.holder));
}

// new(xtra "name", args...) and xtra("name").new(args...): args[0] is the Xtra.
const std::string& CallDispatcher::fileOf(const CallFrame& frame) const {
    return frame.file != nullptr ? *frame.file : in_.mainFile;
}

Value CallDispatcher::newObject(Xtra& xtra, const Args& all, int line, const CallFrame& frame) {
    const Args args(all.begin() + 1, all.end());
    if (const MethodInfo* construct = xtra.findMethod("new")) {
        if (!construct->variableArguments && args.size() != construct->argumentTypes.size())
            throw ScriptError{line, "new(xtra \"" + xtra.name() + "\") expects " +
                                        plural(construct->argumentTypes.size(), "argument") +
                                        ", got " + std::to_string(args.size())};
    }
    CallResult r = xtra.newObject(args);
    // An Xtra that made no object at all fails the script.
    if (r.result.isVoid() && r.code == moa::kOk)
        throw ScriptError{line, "new(xtra \"" + xtra.name() + "\") made no object"};
    // A refusal is reported and gives VOID, whatever object came with it; the script goes on.
    if (r.code != moa::kOk) {
        in_.report(fileOf(frame), line, "new" + returnedCode(r.code));
        return Value();
    }
    return r.result;
}

// new(script "name", args...): the object, on which the script's own new handler runs
// when it has one; then the new handler's result is new's.
Value CallDispatcher::newFromScript(const ScriptReference& script, const Args& args, int line,
                                    CallFrame& frame) {
    Value object = newParentScriptObject(script.script(), in_.objects);
    auto handler = script.script()->handlers.find("new");
    if (handler == script.script()->handlers.end()) return object;
    Args withObject{object};
    withObject.insert(withObject.end(), args.begin() + 1, args.end());
    return invoke(*handler->second, withObject, line, frame.depth + 1, parentScriptObject(object));
}

// call(#handler, object or list of objects, args...) and callAncestor: the handler of each
// object (of its ancestor for callAncestor), with the object first. A list's objects without
// the handler are passed over; a single one is an error.
Value CallDispatcher::callByName(const Expression& e, const Args& args, CallFrame& frame) {
    const bool ancestor = e.key == "callancestor";
    if (args.size() < 2 || args[0].kind() != moa::kKindSymbol)
        throw ScriptError{e.line, e.name + " needs a handler's symbol and an object"};
    const std::string key = foldedCase(args[0].asString());
    Args objects;
    const bool list = args[1].kind() == moa::kKindList;
    if (list) {
        for (int32_t i = 1; i <= args[1].count(); ++i)
            objects.push_back(args[1].at(i));
    } else {
        objects.push_back(args[1]);
    }
    Value result;
    for (const Value& target : objects) {
        ParentScriptObject* object = parentScriptObject(target);
        HandlerPlace place;
        try {
            if (object != nullptr) place = findHandler(*object, key, ancestor);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{e.line, failure.message};
        }
        if (!place.handler) {
            if (list) continue;
            throw ScriptError{e.line, "no handler #" + args[0].asString() + " in " +
                                          (object != nullptr ? object->named() : shown(target))};
        }
        Args withObject{target};
        withObject.insert(withObject.end(), args.begin() + 2, args.end());
        result = callOnObject(place, withObject, e.line, frame.depth + 1);
    }
    return result;
}

// The list functions on an object's properties (getaProp, getProp, setaProp, setProp) and
// handler(object, #name), whether it has the handler; nullopt for other calls.
std::optional<Value> CallDispatcher::objectFunction(ParentScriptObject& object, const Expression& e,
                                                    const Args& args) {
    const bool named = args.size() >= 2 &&
                       (args[1].kind() == moa::kKindSymbol || args[1].kind() == moa::kKindString);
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
        if ((e.key == "setaprop" || e.key == "setprop") && args.size() == 3 && named) {
            setProperty(object, key, args[1].asString(), args[2]);
            return Value();
        }
    } catch (const ScriptFailure& failure) {
        throw ScriptError{e.line, failure.message};
    }
    const bool property =
        e.key == "getaprop" || e.key == "getprop" || e.key == "setaprop" || e.key == "setprop";
    if ((property || e.key == "handler") && args.size() >= 2 && !named)
        throw ScriptError{
            e.line, e.name + " needs a symbol after " + object.named() + ", not " + shown(args[1])};
    return std::nullopt;
}

Value CallDispatcher::callMethod(const std::string& name, const Args& args, int line,
                                 const CallFrame& frame) {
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
    for (Xtra* x : in_.host.xtras()) {
        if (method != nullptr) break;
        if (const MethodInfo* m = x->findMethod(name)) {
            xtra = x;
            method = m;
        }
    }
    if (method == nullptr) throw ScriptError{line, "unknown name \"" + name + "\""};
    if (!method->global) {
        const ObjectBody* object = args.empty() ? nullptr : args[0].asObject();
        if (object == nullptr || referencedXtra(args[0]) != nullptr || &object->owner() != xtra)
            throw ScriptError{
                line, method->name + " needs a " + xtra->name() + " object as its first argument"};
    }
    if (!method->variableArguments) {
        size_t expected = method->argumentTypes.size() + (method->global ? 0 : 1);
        if (args.size() != expected)
            throw ScriptError{line, method->name + " expects " + plural(expected, "argument") +
                                        (method->global ? "" : " (the object first)") + ", got " +
                                        std::to_string(args.size())};
    }
    CallResult r = xtra->call(method->name, args);
    if (r.code != moa::kOk) in_.report(fileOf(frame), line, method->name + returnedCode(r.code));
    return r.result;
}

Value CallDispatcher::invoke(const HandlerDefinition& handler, const Args& args, int line,
                             int depth, ParentScriptObject* owner) {
    if (depth > kMaxCallDepth)
        throw ScriptError{line, "handler " + handler.name + " called itself too deeply"};
    Interpreter::Deeper deeper(in_, line);
    CallFrame frame;
    frame.depth = depth;
    frame.args = args;
    frame.file = &handler.file;
    for (size_t i = 0; i < handler.parameters.size(); ++i)
        frame.locals[handler.parameters[i]] = i < args.size() ? args[i] : Value();
    if (owner != nullptr) {
        frame.owner = owner;
        frame.ownerHeld = Value::object(owner);
        frame.script = owner->script();
        for (size_t i = 0; i < frame.script->globals.size(); ++i) {
            frame.declaredGlobals[frame.script->globals[i]] = true;
            in_.declareGlobal(frame.script->globals[i], frame.script->globalNames[i]);
        }
    }
    try {
        in_.statements.execute(handler.body, frame);
    } catch (ScriptError& error) {
        if (!error.placed) {
            error.placed = true;
            error.file = handler.file;
        }
        throw;
    }
    return frame.returned;
}

std::optional<Value> CallDispatcher::callNamed(CallDispatcher& calls, const Expression& e,
                                               const Args& args, CallFrame& frame) {
    return calls.callByName(e, args, frame);
}

// new(script "name", ...), new(xtra "name", ...); an error for anything else first, unless the
// script has a handler named new.
std::optional<Value> CallDispatcher::newCall(CallDispatcher& calls, const Expression& e,
                                             const Args& args, CallFrame& frame) {
    if (!args.empty()) {
        if (const ScriptReference* script = scriptReference(args[0]))
            return calls.newFromScript(*script, args, e.line, frame);
        if (Xtra* xtra = referencedXtra(args[0]))
            return calls.newObject(*xtra, args, e.line, frame);
    }
    if (calls.in_.handlers.count(e.key) != 0) return std::nullopt;
    throw ScriptError{e.line,
                      "new needs an Xtra or a script first, as in new(xtra \"name\"), not " +
                          (args.empty() ? "nothing" : shown(args[0]))};
}

// handler(object, #name); an error for anything else, unless the script has a handler named so.
std::optional<Value> CallDispatcher::handlerCall(CallDispatcher& calls, const Expression& e,
                                                 const Args& args, CallFrame& frame) {
    if (std::optional<Value> v = objectPropertyCall(calls, e, args, frame)) return v;
    if (calls.in_.handlers.count(e.key) != 0) return std::nullopt;
    throw ScriptError{e.line, "handler needs an object and a handler's symbol"};
}

// getaProp and its kin on an object: its properties, its ancestors' too.
std::optional<Value> CallDispatcher::objectPropertyCall(CallDispatcher& calls, const Expression& e,
                                                        const Args& args, CallFrame&) {
    if (args.empty()) return std::nullopt;
    ParentScriptObject* object = parentScriptObject(args[0]);
    return object != nullptr ? calls.objectFunction(*object, e, args) : std::nullopt;
}

// value(text) evaluates an expression here; value of anything else is the builtin's.
std::optional<Value> CallDispatcher::valueCall(CallDispatcher& calls, const Expression& e,
                                               const Args& args, CallFrame& frame) {
    if (args.size() != 1 || args[0].kind() != moa::kKindString) return std::nullopt;
    return calls.in_.evaluator.valueOfText(args[0].asString(), frame, e.line);
}

// param(n): the handler's nth argument, VOID past the last.
std::optional<Value> CallDispatcher::paramCall(CallDispatcher&, const Expression& e,
                                               const Args& args, CallFrame& frame) {
    if (args.size() != 1) return std::nullopt;
    std::optional<Value> n = numeric(args[0]);
    if (!n) throw ScriptError{e.line, "param needs a number"};
    int32_t i = n->kind() == moa::kKindInteger ? n->asInt() : roundedInt(n->asDouble());
    return i >= 1 && static_cast<size_t>(i) <= frame.args.size()
               ? frame.args[static_cast<size_t>(i) - 1]
               : Value();
}

std::optional<Value> CallDispatcher::startTimerCall(CallDispatcher& calls, const Expression&,
                                                    const Args& args, CallFrame&) {
    if (!args.empty()) return std::nullopt;
    calls.in_.the.startTimer();
    return Value();
}

// xtra(name or number) and interface(xtra).
std::optional<Value> CallDispatcher::xtraCall(CallDispatcher& calls, const Expression& e,
                                              const Args& args, CallFrame&) {
    return callXtraFunction(calls.in_.xtraValues, e.key, args);
}

// showGlobals: each global, "name = value", by name.
std::optional<Value> CallDispatcher::showGlobalsCall(CallDispatcher& calls, const Expression&,
                                                     const Args& args, CallFrame&) {
    if (!args.empty()) return std::nullopt;
    Interpreter& in = calls.in_;
    std::string text;
    for (const auto& [key, value] : in.globals) {
        auto named = in.globalNames.find(key);
        text += (named != in.globalNames.end() ? named->second : key) + " = " +
                value.literal(in.floatPrecision) + "\n";
    }
    std::replace(text.begin(), text.end(), '\r', '\n');
    in.out << text << std::flush;
    return Value();
}

// clearGlobals: every global VOID again; the declarations stay.
std::optional<Value> CallDispatcher::clearGlobalsCall(CallDispatcher& calls, const Expression&,
                                                      const Args& args, CallFrame&) {
    if (!args.empty()) return std::nullopt;
    for (auto& [key, value] : calls.in_.globals)
        value = Value();
    return Value();
}

// alert "message": the message on standard error, and the script goes on.
std::optional<Value> CallDispatcher::alertCall(CallDispatcher& calls, const Expression& e,
                                               const Args& args, CallFrame&) {
    if (args.size() != 1) throw ScriptError{e.line, "alert needs one message"};
    std::string text = displayText(args[0]);
    std::replace(text.begin(), text.end(), '\r', '\n');
    calls.in_.err << text << std::endl;
    return Value();
}

// trace: accepted; as in a projector, where there is no window to trace into, nothing shows.
std::optional<Value> CallDispatcher::traceCall(CallDispatcher&, const Expression&, const Args&,
                                               CallFrame&) {
    return Value();
}

}  // namespace lingo
