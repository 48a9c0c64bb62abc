// The parsed form of a script: handlers and the statements outside them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/value.h"

namespace lingo {

using host::Value;

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

enum class ExpressionKind {
    kLiteral,    // literal
    kVariable,   // name
    kCall,       // name(items...)
    kNewObject,  // new(xtra "name", items...): items[0] is the Xtra's name
    kBinary,     // items[0] op items[1]
    kUnary,      // op items[0]: "-" or "not"
    kList,       // [items...]
    kPropList,   // [items[0]: items[1], ...]
    kIndex,      // items[0][items[1]]
    kThe,        // the name
    kDot,        // items[0].name: a call of name with items[0], or a property of a property list
};

struct Expression {
    ExpressionKind kind = ExpressionKind::kLiteral;
    int line = 0;
    Value literal;
    std::string name;
    std::string op;
    std::vector<ExpressionPtr> items;
};

struct Statement;
using StatementPtr = std::unique_ptr<Statement>;
using Block = std::vector<StatementPtr>;

enum class StatementKind {
    kAssign,       // name = value
    kAssignIndex,  // target[index] = value
    kCall,         // value (a call expression)
    kPut,          // put value
    kReturn,       // return [value]
    kIf,           // branches, elseBlock
    kRepeatWhile,  // repeat while condition
    kRepeatWith,   // repeat with name = value to limit (down)
    kRepeatIn,     // repeat with name in value
    kExitRepeat,
    kNextRepeat,
    kWait,    // wait value
    kGlobal,  // global names
    kCase,    // case value of: branches (labels in values), otherwise in elseBlock
};

struct Branch {
    ExpressionPtr condition;
    std::vector<ExpressionPtr> values;  // a case label's values
    Block body;
};

struct Statement {
    StatementKind kind = StatementKind::kCall;
    int line = 0;
    std::string name;
    std::vector<std::string> names;
    ExpressionPtr value;   // the assigned, called, put, returned or waited value; the start
    ExpressionPtr target;  // kAssignIndex: the list; kRepeatWith: the limit
    ExpressionPtr index;   // kAssignIndex
    bool down = false;
    std::vector<Branch> branches;  // kIf; kRepeatWhile has one
    Block elseBlock;
    Block body;
};

struct HandlerDefinition {
    std::string name;
    std::vector<std::string> parameters;
    Block body;
    int line = 0;
};

struct Program {
    std::vector<std::shared_ptr<HandlerDefinition>> handlers;
    Block main;
};

struct ParseResult {
    Program program;
    std::string error;  // empty on success
    int errorLine = 0;
};

ParseResult parse(std::string_view source);

}  // namespace lingo
