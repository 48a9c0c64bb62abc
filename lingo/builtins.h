// The script language's built-in functions on values: list functions (count, getAt, setAt,
// append, getProp, ...), conversions (string, integer, float, value, symbol) and type tests.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace lingo {

using host::Value;

bool isBuiltin(std::string_view name);
// The function's result; throws ScriptFailure on bad arguments. nullopt when name is no builtin.
std::optional<Value> callBuiltin(std::string_view name, const std::vector<Value>& args);

}  // namespace lingo
