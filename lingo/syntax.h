// The parsed form of a script: handlers and the statements outside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/value.h"

namespace lingo {

using host::Value;

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

// The operators, resolved once by the parser.
enum class Operator : uint8_t {
    kOr,
    kAnd,
    kNot,     // unary
    kNegate,  // unary -
    kEqual,
    kNotEqual,
    kLess,
    kGreater,
    kLessOrEqual,
    kGreaterOrEqual,
    kJoin,           // &
    kJoinWithSpace,  // &&
    kAdd,
    kSubtract,
    kMultiply,
    kDivide,
    kModulo,
    kContains,  // a contains b: b inside a, without regard to case
    kStarts,    // a starts b: a begins with b, without regard to case
};

enum class ChunkType : uint8_t { kChar, kWord, kItem, kLine };
enum class PutMode : uint8_t { kInto, kAfter, kBefore };

// The operator as a script writes it, for messages.
const char* operatorText(Operator op);

enum class ExpressionKind : uint8_t {
    kLiteral,     // literal
    kVariable,    // name
    kCall,        // name(items...); new(xtra "name", ...) is a call of new with the Xtra first
    kBinary,      // a chain of one precedence level: items[0] links[0] items[1] links[1] ...
    kUnary,       // op items[0]: kNegate or kNot
    kList,        // [items...]
    kPropList,    // [items[0]: items[1], ...]
    kIndex,       // items[0][items[1]]
    kThe,         // the name
    kDot,         // items[0].name: a call of name with items[0], or a property of a property list
    kChunk,       // chunk items[1] [to items[2]] of items[0]; with last, the last chunk
    kChunkCount,  // the number of chunks in items[0]
    kScript,      // script items[0]: a parent script named as a value
    kPropertyOf,  // the name of items[0]: a property of an object or a property list
};

// An operator of a chain and the line it is written on.
struct OperatorLink {
    Operator op = Operator::kAdd;
    int line = 0;
};

struct Expression {
    ExpressionKind kind = ExpressionKind::kLiteral;
    Operator op = Operator::kAdd;        // kUnary
    ChunkType chunk = ChunkType::kChar;  // kChunk, kChunkCount
    bool last = false;                   // kChunk: the last chunk
    int line = 0;
    int height = 1;  // the longest path down to a leaf, bounded by the parser
    Value literal;
    std::string name;  // as written, for messages
    std::string key;   // the name case-folded, for lookups
    std::vector<ExpressionPtr> items;
    // kBinary: links[i] joins what items[0..i] made with items[i + 1], left to right
    std::vector<OperatorLink> links;
};

struct Statement;
using StatementPtr = std::unique_ptr<Statement>;
using Block = std::vector<StatementPtr>;

enum class StatementKind : uint8_t {
    kAssign,       // name = value
    kAssignIndex,  // target[index] = value
    kCall,         // value (a call expression)
    kPut,          // put value
    kReturn,       // return [value]
    kIf,           // branches, elseBlock
    kRepeatWhile,  // repeat while condition
    kRepeatWith,   // repeat with name = start to limit (down)
    kRepeatIn,     // repeat with name in value
    kExitRepeat,
    kNextRepeat,
    kWait,         // wait value
    kGlobal,       // global names
    kCase,         // case value of: branches (labels in values), otherwise in elseBlock
    kDelete,       // delete target (a chunk)
    kSetThe,       // the key = value, set the key to value
    kDo,           // do text: the text run as statements
    kNothing,      // nothing
    kHalt,         // halt: the script ends, without an error
    kSetProperty,  // set the key of target to value, the key of target = value
};

struct Branch {
    ExpressionPtr condition;
    std::vector<ExpressionPtr> values;  // a case label's values
    Block body;
};

// What only some statements have, held apart so that the many simple ones (calls, assignments,
// puts) stay small.
struct StatementParts {
    std::vector<std::string> keys;    // kGlobal: the variables, case-folded
    std::vector<std::string> names;   // kGlobal: the variables as written
    std::vector<ExpressionPtr> more;  // kPut without a target: the values after the first
    ExpressionPtr index;              // kAssignIndex
    ExpressionPtr condition;          // kRepeatWhile
    ExpressionPtr start;              // kRepeatWith
    ExpressionPtr limit;              // kRepeatWith
    std::vector<Branch> branches;     // kIf, kCase
    Block elseBlock;                  // kIf, kCase
    Block body;                       // the loops
};

struct Statement {
    StatementKind kind = StatementKind::kCall;
    PutMode mode = PutMode::kInto;  // kPut with a target
    bool down = false;              // kRepeatWith
    int line = 0;
    std::string key;      // the assigned or loop variable or property, case-folded
    ExpressionPtr value;  // the assigned, called, put, returned, waited, cased or looped-over value
    // kAssignIndex: the list; kPut: where it goes (none: printed); kDelete; kSetProperty: the
    // object
    ExpressionPtr target;

    // The other parts, all empty when the statement has none.
    const StatementParts& parts() const {
        static const StatementParts none;
        return parts_ ? *parts_ : none;
    }
    // The same to fill in, made the first time.
    StatementParts& madeParts() {
        if (!parts_) parts_ = std::make_unique<StatementParts>();
        return *parts_;
    }

  private:
    std::unique_ptr<StatementParts> parts_;
};

struct HandlerDefinition {
    std::string name;                     // as written
    std::string key;                      // case-folded
    std::vector<std::string> parameters;  // case-folded
    Block body;
    int line = 0;
    std::string file;  // the script file it was read from, for messages (set by the runner)
};

// A parent script: the properties each of its objects has, and the handlers called on them.
struct ScriptDefinition {
    std::string name;                        // as given
    std::string key;                         // case-folded
    std::vector<std::string> properties;     // case-folded, in the order declared
    std::vector<std::string> propertyNames;  // as written, for messages
    // The index of each property in properties, by case-folded name.
    std::unordered_map<std::string, size_t> propertyIndex;
    std::vector<std::string> globals;      // case-folded; every handler of the script sees them
    std::vector<std::string> globalNames;  // as written
    std::unordered_map<std::string, std::shared_ptr<HandlerDefinition>> handlers;  // by folded name
    int line = 0;  // where a script block begins; 0 for a script of its own
};

struct Program {
    std::vector<std::shared_ptr<HandlerDefinition>> handlers;
    std::vector<std::shared_ptr<ScriptDefinition>> scripts;  // script "name" ... end script
    Block main;
};

struct ParseResult {
    Program program;
    std::string error;  // empty on success
    int errorLine = 0;
    bool interrupted = false;  // *stop was set: error says so, and the program is empty
};

// With stop, the lexer and the parser look at *stop every few thousand characters and tokens
// and give up once it is set.
ParseResult parse(std::string_view source, const std::atomic<bool>* stop = nullptr);
// A parent script of its own: handlers and property and global declarations only. The result's
// program holds it as its one script.
ParseResult parseScript(std::string_view source, std::string_view name,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace lingo
