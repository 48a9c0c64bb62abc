// One level of a running script: the statements outside handlers, or one call of a handler,
// with its variables and the globals it declared.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/value.h"
#include "lingo/syntax.h"

namespace lingo {

using host::Value;

class ParentScriptObject;

// How a block of statements ended.
enum class Flow { kNormal, kReturn, kExitRepeat, kNextRepeat };

struct CallFrame {
    std::map<std::string, Value> locals;
    std::map<std::string, bool> declaredGlobals;
    bool topLevel = false;
    int depth = 0;
    std::vector<Value> args;  // a handler's arguments, for the paramCount and param(n)
    Value returned;
    // In a parent script's handler: the object whose properties its names are (the one called,
    // or the ancestor whose script has the handler), and that script.
    ParentScriptObject* owner = nullptr;
    Value ownerHeld;
    std::shared_ptr<const ScriptDefinition> script;
    // The file the running lines are in, for the messages that do not end the script.
    const std::string* file = nullptr;
};

}  // namespace lingo
