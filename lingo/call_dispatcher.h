// Calls: a handler of an object named first, the builtins (see lingo/builtins.h for the order in
// which their table is consulted), the script's own handlers, and the loaded Xtras' methods;
// new of a parent script or an Xtra, and handlers run in a frame of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "lingo/call_frame.h"
#include "lingo/parent_script_object.h"
#include "lingo/syntax.h"

namespace lingo {

class Interpreter;
class ScriptReference;

class CallDispatcher {
  public:
    using Args = std::vector<Value>;

    explicit CallDispatcher(Interpreter& interpreter) : in_(interpreter) {}

    // Whether a name alone (or after a dot) calls something: a handler, a builtin that may be
    // named so, or an Xtra's method.
    bool isCallable(const Expression& e);
    // Calls the handler, function or method e names.
    Value call(const Expression& e, const Args& args, CallFrame& frame);
    // A handler called on an object: the object's, or the nearest ancestor's that has it, with
    // the object first among the arguments.
    Value callOnObject(const HandlerPlace& place, const Args& args, int line, int depth);
    // Runs a handler; owner: the object whose properties a parent script's handler sees.
    Value invoke(const HandlerDefinition& handler, const Args& args, int line, int depth,
                 ParentScriptObject* owner = nullptr);

    // The builtins' parts that need the running script, as the builtin table names them: each
    // answers its call, or nullopt when the call is not its to answer.
    static std::optional<Value> callNamed(CallDispatcher& calls, const Expression& e,
                                          const Args& args, CallFrame& frame);
    static std::optional<Value> newCall(CallDispatcher& calls, const Expression& e,
                                        const Args& args, CallFrame& frame);
    static std::optional<Value> handlerCall(CallDispatcher& calls, const Expression& e,
                                            const Args& args, CallFrame& frame);
    static std::optional<Value> objectPropertyCall(CallDispatcher& calls, const Expression& e,
                                                   const Args& args, CallFrame& frame);
    static std::optional<Value> valueCall(CallDispatcher& calls, const Expression& e,
                                          const Args& args, CallFrame& frame);
    static std::optional<Value> paramCall(CallDispatcher& calls, const Expression& e,
                                          const Args& args, CallFrame& frame);
    static std::optional<Value> startTimerCall(CallDispatcher& calls, const Expression& e,
                                               const Args& args, CallFrame& frame);
    static std::optional<Value> xtraCall(CallDispatcher& calls, const Expression& e,
                                         const Args& args, CallFrame& frame);
    static std::optional<Value> showGlobalsCall(CallDispatcher& calls, const Expression& e,
                                                const Args& args, CallFrame& frame);
    static std::optional<Value> clearGlobalsCall(CallDispatcher& calls, const Expression& e,
                                                 const Args& args, CallFrame& frame);
    static std::optional<Value> alertCall(CallDispatcher& calls, const Expression& e,
                                          const Args& args, CallFrame& frame);
    static std::optional<Value> traceCall(CallDispatcher& calls, const Expression& e,
                                          const Args& args, CallFrame& frame);

  private:
    Value newObject(host::Xtra& xtra, const Args& all, int line, const CallFrame& frame);
    Value newFromScript(const ScriptReference& script, const Args& args, int line,
                        CallFrame& frame);
    Value callByName(const Expression& e, const Args& args, CallFrame& frame);
    std::optional<Value> objectFunction(ParentScriptObject& object, const Expression& e,
                                        const Args& args);
    Value callMethod(const std::string& name, const Args& args, int line, const CallFrame& frame);
    // The file of the frame's lines.
    const std::string& fileOf(const CallFrame& frame) const;

    Interpreter& in_;
};

}  // namespace lingo
