// A recursive-descent parser for the script language. Precedence, loosest first: or; and; not;
// comparisons (= <> < > <= >=); & and &&; + and -; *, / and mod; unary minus; indexing.
//
// Two bounds keep the parser and everything that walks its trees within the stack: the parser's
// own recursion (brackets, parentheses, unary operators, blocks) stops at kMaxNesting, and an
// expression's tree, which chains of indexes grow without recursion in the parser, stops at
// kMaxExpressionHeight. A chain of binary operators of one precedence level is one node however
// long it is, so it adds one to the height.
#include <algorithm>
#include <deque>
#include <optional>

#include "lingo/lexer.h"
#include "lingo/stack_room.h"
#include "lingo/syntax.h"

namespace lingo {

using host::equalsIgnoringCase;
using host::foldedCase;
using host::parseNumberText;

const char* operatorText(Operator op) {
    switch (op) {
        case Operator::kOr:
            return "or";
        case Operator::kAnd:
            return "and";
        case Operator::kNot:
            return "not";
        case Operator::kNegate:
        case Operator::kSubtract:
            return "-";
        case Operator::kEqual:
            return "=";
        case Operator::kNotEqual:
            return "<>";
        case Operator::kLess:
            return "<";
        case Operator::kGreater:
            return ">";
        case Operator::kLessOrEqual:
            return "<=";
        case Operator::kGreaterOrEqual:
            return ">=";
        case Operator::kJoin:
            return "&";
        case Operator::kJoinWithSpace:
            return "&&";
        case Operator::kAdd:
            return "+";
        case Operator::kMultiply:
            return "*";
        case Operator::kDivide:
            return "/";
        case Operator::kModulo:
            return "mod";
        case Operator::kContains:
            return "contains";
        case Operator::kStarts:
            return "starts";
    }
    return "?";
}

namespace {

// Deep enough for any real expression, shallow enough to keep the stack safe.
constexpr int kMaxNesting = 200;
// Deeper than allowed, or (on a thread with a small stack) too little stack left to go deeper.
bool tooDeep(int depth) {
    return depth > kMaxNesting || stackRoom() < 128 * 1024;
}
// A chain of a thousand operators or indexes is far beyond a real script; the runner evaluates
// any tree this high within its depth budget.
constexpr int kMaxExpressionHeight = 1000;

struct NamedConstant {
    const char* name;
    Value value;
};

// The constants a name in an expression may stand for.
const std::vector<NamedConstant>& constants() {
    static const std::vector<NamedConstant> table = {
        {"TRUE", Value::integer(1)},
        {"FALSE", Value::integer(0)},
        {"VOID", Value()},
        {"EMPTY", Value::string("")},
        {"QUOTE", Value::string("\"")},
        {"SPACE", Value::string(" ")},
        {"TAB", Value::string("\t")},
        {"RETURN", Value::string("\r")},
        {"BACKSPACE", Value::string("\b")},
        {"ENTER", Value::string("\x03")},
        {"PI", Value::floating(3.14159265358979323846)},
    };
    return table;
}

// Names of the language's constants, including those this runner does not define: none of
// them may be assigned to.
std::optional<std::string> constantNamed(std::string_view word) {
    for (const NamedConstant& c : constants())
        if (equalsIgnoringCase(word, c.name)) return c.name;
    return std::nullopt;
}

std::optional<Operator> comparison(const Token& t) {
    if (t.kind == TokenKind::kWord && equalsIgnoringCase(t.text, "contains"))
        return Operator::kContains;
    if (t.kind == TokenKind::kWord && equalsIgnoringCase(t.text, "starts"))
        return Operator::kStarts;
    if (t.kind != TokenKind::kOperator) return std::nullopt;
    if (t.text == "=") return Operator::kEqual;
    if (t.text == "<>") return Operator::kNotEqual;
    if (t.text == "<") return Operator::kLess;
    if (t.text == ">") return Operator::kGreater;
    if (t.text == "<=") return Operator::kLessOrEqual;
    if (t.text == ">=") return Operator::kGreaterOrEqual;
    return std::nullopt;
}

// The chunk a word names, singular (char) or plural (chars).
std::optional<ChunkType> chunkNamed(std::string_view word, bool plural) {
    static const std::pair<const char*, ChunkType> names[] = {{"char", ChunkType::kChar},
                                                              {"word", ChunkType::kWord},
                                                              {"item", ChunkType::kItem},
                                                              {"line", ChunkType::kLine}};
    for (const auto& [name, type] : names) {
        std::string spelled = std::string(name) + (plural ? "s" : "");
        if (equalsIgnoringCase(word, spelled)) return type;
    }
    return std::nullopt;
}

struct SyntaxError {
    std::string message;
    int line;
};

bool isWord(const Token& t, std::string_view word) {
    return t.kind == TokenKind::kWord && equalsIgnoringCase(t.text, word);
}

// Thrown when the stop flag is found set.
struct ParseInterrupted {};

class Parser {
  public:
    Parser(Lexer& lexer, const std::atomic<bool>* stop) : lexer_(lexer), stop_(stop) {}

    Program parseProgram() {
        Program program;
        skipNewlines();
        while (peek().kind != TokenKind::kEnd) {
            if (isWord(peek(), "on")) {
                program.handlers.push_back(parseHandler());
            } else if (isWord(peek(), "script") && peek(1).kind == TokenKind::kString &&
                       (peek(2).kind == TokenKind::kNewline || peek(2).kind == TokenKind::kEnd)) {
                const std::string key = foldedCase(peek(1).text);
                for (const auto& other : program.scripts)
                    if (other->key == key)
                        fail("two scripts named \"" + std::string(peek(1).text) + "\"");
                auto script = std::make_shared<ScriptDefinition>();
                script->line = next().line;  // script
                script->name = next().text;
                script->key = foldedCase(script->name);
                expectEndOfLine();
                parseScriptBody(*script, true);
                program.scripts.push_back(std::move(script));
            } else if (isWord(peek(), "end")) {
                fail("'end' without a block to close");
            } else {
                program.main.push_back(parseStatement());
            }
            skipNewlines();
        }
        return program;
    }

    // A parent script: property and global declarations and handlers, up to "end script" in a
    // script block or the end of the text in a script of its own.
    void parseScriptBody(ScriptDefinition& script, bool block) {
        for (skipNewlines(); peek().kind != TokenKind::kEnd; skipNewlines()) {
            if (block && isWord(peek(), "end") && isWord(peek(1), "script")) {
                next();
                next();
                expectEndOfLine();
                return;
            }
            if (isWord(peek(), "on")) {
                std::shared_ptr<HandlerDefinition> handler = parseHandler();
                if (script.handlers.count(handler->key) != 0)
                    throw SyntaxError{"handler " + handler->name + " defined twice in script \"" +
                                          script.name + "\"",
                                      handler->line};
                script.handlers[handler->key] = std::move(handler);
            } else if (acceptWord("property")) {
                do {
                    std::string name = expectName("a property name");
                    std::string key = foldedCase(name);
                    if (script.propertyIndex.emplace(key, script.properties.size()).second) {
                        script.properties.push_back(key);
                        script.propertyNames.push_back(name);
                    }
                } while (acceptOperator(","));
                expectEndOfLine();
            } else if (acceptWord("global")) {
                do {
                    script.globalNames.push_back(expectName("a variable name"));
                    script.globals.push_back(foldedCase(script.globalNames.back()));
                } while (acceptOperator(","));
                expectEndOfLine();
            } else if (isWord(peek(), "script") && peek(1).kind == TokenKind::kString) {
                fail("a script block cannot begin inside another");
            } else {
                fail("a parent script holds only handlers and property and global declarations");
            }
        }
        if (block) fail("'end script' missing for script \"" + script.name + "\"");
    }

  private:
    // The token ahead tokens on; past the end, kEnd. The lexer reads no further than the
    // parser looks, so only the tokens between are held.
    Token peek(size_t ahead = 0) const {
        while (ahead >= ahead_.size()) {
            if (!ahead_.empty() && ahead_.back().kind == TokenKind::kEnd) return ahead_.back();
            ahead_.push_back(lexer_.next());
        }
        return ahead_[ahead];
    }
    Token next() {
        if (++sinceStopCheck_ >= kStopCheckInterval) {
            sinceStopCheck_ = 0;
            if (stop_ != nullptr && stop_->load(std::memory_order_relaxed))
                throw ParseInterrupted{};
        }
        const Token t = peek();
        if (t.kind != TokenKind::kEnd) ahead_.pop_front();
        return t;
    }
    bool isOperator(std::string_view op, size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == TokenKind::kOperator && t.text == op;
    }
    bool acceptOperator(std::string_view op) {
        if (!isOperator(op)) return false;
        next();
        return true;
    }
    bool acceptWord(std::string_view word) {
        if (!isWord(peek(), word)) return false;
        next();
        return true;
    }
    [[noreturn]] void fail(const std::string& message) const {
        throw SyntaxError{message, peek().line};
    }
    std::string describe(const Token& t) const {
        switch (t.kind) {
            case TokenKind::kNewline:
                return "the end of the line";
            case TokenKind::kEnd:
                return "the end of the script";
            case TokenKind::kString:
                return "\"" + std::string(t.text) + "\"";
            case TokenKind::kSymbol:
                return "#" + std::string(t.text);
            default:
                return "'" + std::string(t.text) + "'";
        }
    }
    void expectOperator(std::string_view op) {
        if (!acceptOperator(op))
            fail("expected '" + std::string(op) + "' but found " + describe(peek()));
    }
    void expectWord(std::string_view word) {
        if (!acceptWord(word))
            fail("expected '" + std::string(word) + "' but found " + describe(peek()));
    }
    std::string expectName(const char* what) {
        if (peek().kind != TokenKind::kWord || isKeyword(peek().text))
            fail(std::string("expected ") + what + " but found " + describe(peek()));
        return std::string(next().text);
    }
    void expectEndOfLine() {
        if (peek().kind == TokenKind::kNewline) {
            next();
            return;
        }
        if (peek().kind == TokenKind::kEnd) return;
        fail("unexpected " + describe(peek()) + " after the statement");
    }
    void skipNewlines() {
        while (peek().kind == TokenKind::kNewline)
            next();
    }

    static bool isKeyword(std::string_view w) {
        for (const char* k :
             {"on",   "end",  "if",  "then",   "else",   "repeat", "while", "with",     "to",
              "down", "in",   "put", "return", "global", "and",    "or",    "not",      "mod",
              "exit", "next", "the", "wait",   "new",    "case",   "of",    "otherwise"})
            if (equalsIgnoringCase(w, k)) return true;
        return false;
    }

    std::shared_ptr<HandlerDefinition> parseHandler() {
        auto handler = std::make_shared<HandlerDefinition>();
        handler->line = next().line;  // on
        // on new me: a parent script's constructor.
        handler->name = isWord(peek(), "new") ? next().text : expectName("a handler name");
        handler->key = foldedCase(handler->name);
        bool parenthesised = acceptOperator("(");
        if (!(parenthesised && isOperator(")")) && peek().kind == TokenKind::kWord) {
            handler->parameters.push_back(foldedCase(expectName("a parameter name")));
            while (acceptOperator(","))
                handler->parameters.push_back(foldedCase(expectName("a parameter name")));
        }
        if (parenthesised) expectOperator(")");
        expectEndOfLine();
        handler->body = parseBlock();
        if (!isWord(peek(), "end")) fail("'end' expected to close handler " + handler->name);
        next();
        if (peek().kind == TokenKind::kWord && equalsIgnoringCase(peek().text, handler->name))
            next();
        else if (peek().kind == TokenKind::kWord)
            fail("'end " + handler->name + "' expected, found 'end " + std::string(peek().text) +
                 "'");
        expectEndOfLine();
        return handler;
    }

    // Statements up to (not including) a line that begins with end or else.
    Block parseBlock() {
        Block block;
        skipNewlines();
        while (!isWord(peek(), "end") && !isWord(peek(), "else")) {
            if (peek().kind == TokenKind::kEnd) fail("'end' missing at the end of the script");
            if (isWord(peek(), "on")) fail("a handler cannot begin inside another block");
            block.push_back(parseStatement());
            skipNewlines();
        }
        block.shrink_to_fit();
        return block;
    }

    StatementPtr parseStatement() {
        StatementPtr s = parseSimple();
        expectEndOfLine();
        return s;
    }

    // One statement without its line end; a block if or repeat takes its lines up to its end.
    StatementPtr parseSimple() {
        auto s = std::make_unique<Statement>();
        s->line = peek().line;
        const Token& first = peek();
        if (first.kind != TokenKind::kWord)
            fail("a statement cannot begin with " + describe(first));
        if (isOperator("=", 1)) {
            // RETURN is also a statement's keyword: its assignment is refused before that.
            if (std::optional<std::string> constant = constantNamed(first.text))
                fail("cannot assign to the constant " + *constant);
        }
        if (acceptWord("put")) {
            s->kind = StatementKind::kPut;
            s->value = parseExpression();
            for (auto [word, mode] :
                 {std::pair{"into", PutMode::kInto}, std::pair{"after", PutMode::kAfter},
                  std::pair{"before", PutMode::kBefore}}) {
                if (!acceptWord(word)) continue;
                s->mode = mode;
                s->target = writableTarget(false);
                break;
            }
            while (!s->target && acceptOperator(","))
                s->madeParts().more.push_back(parseExpression());
        } else if (acceptWord("do")) {
            s->kind = StatementKind::kDo;
            s->value = parseExpression();
        } else if (isWord(first, "nothing") && endsAt(1)) {
            next();
            s->kind = StatementKind::kNothing;
        } else if (isWord(first, "halt") && endsAt(1)) {
            next();
            s->kind = StatementKind::kHalt;
        } else if (isWord(first, "delete") && !isOperator("(", 1)) {
            next();
            s->kind = StatementKind::kDelete;
            s->target = writableTarget(true);
        } else if (startsPropertyOf(isWord(first, "set") ? 1 : 0) &&
                   (isWord(first, "set") || isWord(first, "the"))) {
            if (isWord(first, "set")) next();
            next();  // the
            s->kind = StatementKind::kSetProperty;
            s->key = foldedCase(next().text);
            next();  // of
            s->target = parseUnary(0);
            if (!acceptOperator("=")) expectWord("to");
            s->value = parseExpression();
        } else if (isWord(first, "property")) {
            fail("a property declaration belongs in a parent script, outside its handlers");
        } else if ((isWord(first, "set") && isWord(peek(1), "the") &&
                    peek(2).kind == TokenKind::kWord) ||
                   (isWord(first, "the") && peek(1).kind == TokenKind::kWord &&
                    isOperator("=", 2))) {
            if (isWord(first, "set")) next();
            next();  // the
            s->kind = StatementKind::kSetThe;
            s->key = foldedCase(next().text);
            if (!acceptOperator("=")) expectWord("to");
            s->value = parseExpression();
        } else if (acceptWord("return")) {
            s->kind = StatementKind::kReturn;
            if (peek().kind != TokenKind::kNewline && peek().kind != TokenKind::kEnd &&
                !isWord(peek(), "else"))
                s->value = parseExpression();
        } else if (acceptWord("global")) {
            s->kind = StatementKind::kGlobal;
            do {
                s->madeParts().names.push_back(expectName("a variable name"));
                s->madeParts().keys.push_back(foldedCase(s->madeParts().names.back()));
            } while (acceptOperator(","));
        } else if (acceptWord("wait")) {
            s->kind = StatementKind::kWait;
            s->value = parseExpression();
        } else if (acceptWord("exit")) {
            if (acceptWord("repeat"))
                s->kind = StatementKind::kExitRepeat;
            else
                s->kind = StatementKind::kReturn;  // exit: leave the handler
        } else if (isWord(first, "next") && isWord(peek(1), "repeat")) {
            next();
            next();
            s->kind = StatementKind::kNextRepeat;
        } else if (isWord(first, "if")) {
            return parseIf();
        } else if (isWord(first, "repeat")) {
            return parseRepeat();
        } else if (isWord(first, "case")) {
            return parseCase();
        } else if (isWord(first, "set") && peek(1).kind == TokenKind::kWord &&
                   (isOperator("=", 2) || isWord(peek(2), "to"))) {
            next();
            s->kind = StatementKind::kAssign;
            s->key = assignedName();
            if (!acceptOperator("=")) expectWord("to");
            s->value = parseExpression();
        } else if (isKeyword(first.text)) {
            fail("unexpected '" + std::string(first.text) + "'");
        } else if (isOperator("=", 1)) {
            s->kind = StatementKind::kAssign;
            s->key = assignedName();
            next();
            s->value = parseExpression();
        } else {
            parseCallOrIndexAssignment(*s);
        }
        return s;
    }

    // Whether "the NAME of" begins at the token ahead: a property of an object or a property
    // list (the number of chars and the last item have forms of their own).
    bool startsPropertyOf(size_t ahead) const {
        return isWord(peek(ahead), "the") && peek(ahead + 1).kind == TokenKind::kWord &&
               isWord(peek(ahead + 2), "of") && !isWord(peek(ahead + 1), "number") &&
               !isWord(peek(ahead + 1), "last");
    }

    // Whether the line from the token ahead has a then with a statement after it.
    bool oneLineThenAt(size_t ahead) const {
        for (size_t k = ahead;
             peek(k).kind != TokenKind::kNewline && peek(k).kind != TokenKind::kEnd; ++k)
            if (isWord(peek(k), "then"))
                return peek(k + 1).kind != TokenKind::kNewline &&
                       peek(k + 1).kind != TokenKind::kEnd;
        return false;
    }

    // Whether the statement ends at the token ahead.
    bool endsAt(size_t ahead) const {
        return peek(ahead).kind == TokenKind::kNewline || peek(ahead).kind == TokenKind::kEnd ||
               isWord(peek(ahead), "else");
    }

    // The variable on the left of an assignment, case-folded; a constant there is an error.
    std::string assignedName() {
        if (std::optional<std::string> constant = constantNamed(peek().text))
            fail("cannot assign to the constant " + *constant);
        return foldedCase(expectName("a variable name"));
    }

    // Where put puts (a variable or a chunk of one, however nested) or what delete deletes
    // (a chunk).
    ExpressionPtr writableTarget(bool chunkOnly) {
        int line = peek().line;
        ExpressionPtr e = parseUnary(0);
        const Expression* at = e.get();
        if (chunkOnly && at->kind != ExpressionKind::kChunk)
            throw SyntaxError{"delete needs a chunk", line};
        while (at->kind == ExpressionKind::kChunk)
            at = at->items[0].get();
        if (at->kind != ExpressionKind::kVariable)
            throw SyntaxError{"put can only put into a variable or a chunk of one", line};
        if (constantNamed(at->name)) throw SyntaxError{"cannot put into a constant", line};
        return e;
    }

    void parseCallOrIndexAssignment(Statement& s) {
        const Token& name = peek();
        bool endsHere = peek(1).kind == TokenKind::kNewline || peek(1).kind == TokenKind::kEnd ||
                        isWord(peek(1), "else");
        if (endsHere) {  // a handler or method called without arguments
            s.kind = StatementKind::kCall;
            s.value = callNode(std::string(next().text), name.line);
            return;
        }
        if (isOperator("(", 1) || isOperator("[", 1) || isOperator(".", 1)) {
            ExpressionPtr e = parsePostfix(0);
            if (e->kind == ExpressionKind::kIndex && acceptOperator("=")) {
                s.kind = StatementKind::kAssignIndex;
                s.target = std::move(e->items[0]);
                s.madeParts().index = std::move(e->items[1]);
                s.value = parseExpression();
                return;
            }
            if (e->kind == ExpressionKind::kDot && acceptOperator("=")) {
                s.kind = StatementKind::kAssignIndex;  // list.name = value sets #name
                s.target = std::move(e->items[0]);
                s.madeParts().index = literal(Value::symbol(e->name), e->line);
                s.value = parseExpression();
                return;
            }
            if (e->kind != ExpressionKind::kCall && e->kind != ExpressionKind::kDot)
                fail("a statement must be a call or assignment");
            s.kind = StatementKind::kCall;
            s.value = std::move(e);
            return;
        }
        // The command form: name arg, arg, ...
        s.kind = StatementKind::kCall;
        ExpressionPtr call = callNode(std::string(next().text), name.line);
        call->items.push_back(parseExpression());
        while (acceptOperator(","))
            call->items.push_back(parseExpression());
        s.value = measured(std::move(call));
    }

    ExpressionPtr callNode(std::string name, int line) {
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kCall;
        e->key = foldedCase(name);
        e->name = std::move(name);
        e->line = line;
        return e;
    }

    // Guards the nesting of blocks (if inside repeat inside if ...).
    struct Nested {
        explicit Nested(Parser& p) : parser(p) {
            if (tooDeep(++parser.blockDepth_)) parser.fail("blocks nested too deeply");
        }
        ~Nested() { --parser.blockDepth_; }
        Parser& parser;
    };

    StatementPtr parseIf() {
        Nested nested(*this);
        auto s = std::make_unique<Statement>();
        s->kind = StatementKind::kIf;
        s->line = next().line;  // if
        Branch branch;
        branch.condition = parseExpression();
        expectWord("then");
        if (peek().kind != TokenKind::kNewline) {
            // One line: if c then statement [else statement]
            branch.body.push_back(parseSimple());
            s->madeParts().branches.push_back(std::move(branch));
            // Each next line of the form else if c then statement adds a branch; an else if
            // that opens a block belongs to an enclosing if.
            while (peek().kind == TokenKind::kNewline && isWord(peek(1), "else") &&
                   isWord(peek(2), "if") && oneLineThenAt(3)) {
                next();  // the line's end
                next();  // else
                next();  // if
                Branch more;
                more.condition = parseExpression();
                expectWord("then");
                more.body.push_back(parseSimple());
                s->madeParts().branches.push_back(std::move(more));
            }
            // The else may follow on the next line, with its statement; an else alone on the
            // next line belongs to an enclosing if.
            if (peek().kind == TokenKind::kNewline && isWord(peek(1), "else") &&
                peek(2).kind != TokenKind::kNewline && peek(2).kind != TokenKind::kEnd &&
                !isWord(peek(2), "if"))
                next();
            if (acceptWord("else")) s->madeParts().elseBlock.push_back(parseSimple());
            return s;
        }
        branch.body = parseBlock();
        s->madeParts().branches.push_back(std::move(branch));
        while (acceptWord("else")) {
            if (acceptWord("if")) {
                Branch more;
                more.condition = parseExpression();
                expectWord("then");
                more.body = parseBlock();
                s->madeParts().branches.push_back(std::move(more));
                continue;
            }
            s->madeParts().elseBlock = parseBlock();
            break;
        }
        expectWord("end");
        expectWord("if");
        return s;
    }

    // case value of
    //   label, label: statement
    //   label:
    //     statements
    //   otherwise: statements
    // end case
    StatementPtr parseCase() {
        Nested nested(*this);
        auto s = std::make_unique<Statement>();
        s->kind = StatementKind::kCase;
        s->line = next().line;  // case
        s->value = parseExpression();
        expectWord("of");
        expectEndOfLine();
        bool inOtherwise = false;
        Block* body = nullptr;
        for (;;) {
            skipNewlines();
            if (peek().kind == TokenKind::kEnd) fail("'end case' missing");
            if (isWord(peek(), "end")) break;
            if (acceptWord("otherwise")) {
                if (inOtherwise) fail("a second 'otherwise'");
                inOtherwise = true;
                acceptOperator(":");
                body = &s->madeParts().elseBlock;
                if (peek().kind == TokenKind::kNewline) continue;
            } else if (!inOtherwise && startsLabel()) {
                std::vector<ExpressionPtr> values;
                values.push_back(parseExpression());
                while (acceptOperator(","))
                    values.push_back(parseExpression());
                expectOperator(":");
                s->madeParts().branches.push_back(Branch{nullptr, std::move(values), {}});
                body = &s->madeParts().branches.back().body;
                if (peek().kind == TokenKind::kNewline) continue;
            }
            if (body == nullptr) fail("a case label expected");
            body->push_back(parseStatement());
        }
        expectWord("end");
        expectWord("case");
        return s;
    }

    // Whether the line ahead is a label ("a, b:" and perhaps a statement): it has a colon outside
    // brackets and parentheses, which no statement has.
    bool startsLabel() const {
        int inside = 0;
        for (size_t k = 0;; ++k) {
            const Token t = peek(k);
            if (t.kind == TokenKind::kNewline || t.kind == TokenKind::kEnd) return false;
            if (t.kind != TokenKind::kOperator) continue;
            if (t.text == "(" || t.text == "[") ++inside;
            if ((t.text == ")" || t.text == "]") && inside > 0) --inside;
            if (t.text == ":" && inside == 0) return true;
        }
    }

    StatementPtr parseRepeat() {
        Nested nested(*this);
        auto s = std::make_unique<Statement>();
        s->line = next().line;  // repeat
        if (acceptWord("while")) {
            s->kind = StatementKind::kRepeatWhile;
            s->madeParts().condition = parseExpression();
        } else if (acceptWord("with")) {
            s->key = foldedCase(expectName("a loop variable"));
            if (acceptWord("in")) {
                s->kind = StatementKind::kRepeatIn;
                s->value = parseExpression();
            } else {
                s->kind = StatementKind::kRepeatWith;
                expectOperator("=");
                s->madeParts().start = parseExpression();
                if (acceptWord("down")) s->down = true;
                expectWord("to");
                s->madeParts().limit = parseExpression();
            }
        } else {
            fail("expected 'while' or 'with' after 'repeat'");
        }
        expectEndOfLine();
        s->madeParts().body = parseBlock();
        if (isWord(peek(), "else")) fail("'else' without 'if'");
        expectWord("end");
        expectWord("repeat");
        return s;
    }

    // Expressions.
    ExpressionPtr parseExpression(int depth = 0) {
        if (tooDeep(depth)) fail("expression nested too deeply");
        return parseOr(depth);
    }

    // A node's height from its items'; a tree too high to walk safely is an error.
    ExpressionPtr measured(ExpressionPtr e) {
        int highest = 0;
        for (const ExpressionPtr& item : e->items)
            highest = std::max(highest, item->height);
        e->height = highest + 1;
        if (e->height > kMaxExpressionHeight) fail("expression nested too deeply");
        // A script's tree is kept for as long as it runs: no room held for items to come.
        e->items.shrink_to_fit();
        e->links.shrink_to_fit();
        return e;
    }

    // operand (op operand)...: the operators that match(), of one precedence level, make one
    // chain node, evaluated left to right, so that its length costs no depth anywhere.
    template <typename Operand, typename Match>
    ExpressionPtr chain(int depth, Operand operand, Match match) {
        ExpressionPtr first = operand(depth);
        std::optional<Operator> op = match();
        if (!op) return first;
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kBinary;
        e->line = peek().line;
        e->items.push_back(std::move(first));
        do {
            e->links.push_back(OperatorLink{*op, next().line});
            e->items.push_back(operand(depth));
        } while ((op = match()));
        return measured(std::move(e));
    }
    std::optional<Operator> word(const char* text, Operator op) const {
        return isWord(peek(), text) ? std::optional<Operator>(op) : std::nullopt;
    }

    ExpressionPtr parseOr(int depth) {
        return chain(
            depth, [this](int d) { return parseAnd(d); },
            [this] { return word("or", Operator::kOr); });
    }
    ExpressionPtr parseAnd(int depth) {
        return chain(
            depth, [this](int d) { return parseNot(d); },
            [this] { return word("and", Operator::kAnd); });
    }
    ExpressionPtr parseNot(int depth) {
        if (isWord(peek(), "not")) {
            if (tooDeep(depth)) fail("expression nested too deeply");
            auto e = std::make_unique<Expression>();
            e->kind = ExpressionKind::kUnary;
            e->op = Operator::kNot;
            e->line = next().line;
            e->items.push_back(parseNot(depth + 1));
            return measured(std::move(e));
        }
        return parseComparison(depth);
    }
    ExpressionPtr parseComparison(int depth) {
        return chain(
            depth, [this](int d) { return parseConcatenation(d); },
            [this] { return comparison(peek()); });
    }
    ExpressionPtr parseConcatenation(int depth) {
        return chain(
            depth, [this](int d) { return parseAdditive(d); },
            [this]() -> std::optional<Operator> {
                if (isOperator("&")) return Operator::kJoin;
                if (isOperator("&&")) return Operator::kJoinWithSpace;
                return std::nullopt;
            });
    }
    ExpressionPtr parseAdditive(int depth) {
        return chain(
            depth, [this](int d) { return parseTerm(d); },
            [this]() -> std::optional<Operator> {
                if (isOperator("+")) return Operator::kAdd;
                if (isOperator("-")) return Operator::kSubtract;
                return std::nullopt;
            });
    }
    ExpressionPtr parseTerm(int depth) {
        return chain(
            depth, [this](int d) { return parseUnary(d); },
            [this]() -> std::optional<Operator> {
                if (isOperator("*")) return Operator::kMultiply;
                if (isOperator("/")) return Operator::kDivide;
                if (isWord(peek(), "mod")) return Operator::kModulo;
                return std::nullopt;
            });
    }
    ExpressionPtr parseUnary(int depth) {
        if (isOperator("-")) {
            if (tooDeep(depth)) fail("expression nested too deeply");
            int line = next().line;
            // A negative number literal is one value (so -2147483648 stays an integer).
            if (peek().kind == TokenKind::kNumber) {
                std::string text = "-" + std::string(next().text);
                ExpressionPtr e = literal(numberValue(text), line);
                return parseIndexes(std::move(e), depth);
            }
            auto e = std::make_unique<Expression>();
            e->kind = ExpressionKind::kUnary;
            e->op = Operator::kNegate;
            e->line = line;
            e->items.push_back(parseUnary(depth + 1));
            return measured(std::move(e));
        }
        return parsePostfix(depth);
    }

    Value numberValue(std::string_view text) {
        size_t used = 0;
        std::optional<Value> v = parseNumberText(text, &used);
        if (!v || used != text.size()) fail("malformed number " + std::string(text));
        return *v;
    }

    ExpressionPtr literal(Value v, int line) {
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kLiteral;
        e->literal = std::move(v);
        e->line = line;
        return e;
    }

    ExpressionPtr parsePostfix(int depth) { return parseIndexes(parsePrimary(depth), depth); }

    // x[i], and the dot forms: x.name(args) calls name(x, args); x.name is a call of name
    // with x, or the property #name of a property list.
    ExpressionPtr parseIndexes(ExpressionPtr e, int depth) {
        while (isOperator("[") || isOperator(".")) {
            if (acceptOperator(".")) {
                if (peek().kind != TokenKind::kWord) fail("a name expected after '.'");
                const Token& name = next();
                if (std::optional<ChunkType> type = chunkNamed(name.text, false)) {
                    if (isOperator("[")) {
                        e = dotChunk(std::move(e), *type, depth, name.line);
                        continue;
                    }
                    if (isOperator(".") && isWord(peek(1), "count")) {
                        next();
                        next();
                        e = chunkCountNode(std::move(e), *type, name.line);
                        continue;
                    }
                }
                auto dot = std::make_unique<Expression>();
                dot->kind = acceptOperator("(") ? ExpressionKind::kCall : ExpressionKind::kDot;
                dot->name = name.text;
                dot->key = foldedCase(name.text);
                dot->line = name.line;
                dot->items.push_back(std::move(e));
                if (dot->kind == ExpressionKind::kCall && !acceptOperator(")")) {
                    dot->items.push_back(parseExpression(depth + 1));
                    while (acceptOperator(","))
                        dot->items.push_back(parseExpression(depth + 1));
                    expectOperator(")");
                }
                e = measured(std::move(dot));
                continue;
            }
            int line = next().line;
            auto index = std::make_unique<Expression>();
            index->kind = ExpressionKind::kIndex;
            index->line = line;
            index->items.push_back(std::move(e));
            index->items.push_back(parseExpression(depth + 1));
            expectOperator("]");
            e = measured(std::move(index));
        }
        return e;
    }

    // s.char[i] and s.char[i..j]
    ExpressionPtr dotChunk(ExpressionPtr source, ChunkType type, int depth, int line) {
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kChunk;
        e->chunk = type;
        e->line = line;
        next();  // [
        e->items.push_back(std::move(source));
        e->items.push_back(parseExpression(depth + 1));
        if (acceptOperator("..")) e->items.push_back(parseExpression(depth + 1));
        expectOperator("]");
        return measured(std::move(e));
    }

    ExpressionPtr chunkCountNode(ExpressionPtr source, ChunkType type, int line) {
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kChunkCount;
        e->chunk = type;
        e->line = line;
        e->items.push_back(std::move(source));
        return measured(std::move(e));
    }

    // Whether the line ahead holds "of" outside brackets, as a chunk expression does.
    bool ofAhead() const {
        int inside = 0;
        for (size_t k = 1;; ++k) {
            const Token t = peek(k);
            if (t.kind == TokenKind::kNewline || t.kind == TokenKind::kEnd) return false;
            if (t.kind == TokenKind::kOperator && (t.text == "(" || t.text == "[")) ++inside;
            if (t.kind == TokenKind::kOperator && (t.text == ")" || t.text == "]") && inside > 0)
                --inside;
            if (inside == 0 && isWord(t, "of")) return true;
        }
    }

    // char 3 of s, word 1 to 2 of s: a chunk word followed by a number, a name, a minus or a
    // parenthesis, with "of" ahead; otherwise the word is a variable's name.
    bool startsChunk() const {
        if (!chunkNamed(peek().text, false)) return false;
        const Token& t = peek(1);
        bool operand = t.kind == TokenKind::kNumber || isOperator("(", 1) || isOperator("-", 1) ||
                       (t.kind == TokenKind::kWord && (!isKeyword(t.text) || isWord(t, "the")));
        return operand && ofAhead();
    }

    ExpressionPtr parseChunk(int depth) {
        if (tooDeep(depth)) fail("expression nested too deeply");
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kChunk;
        e->line = peek().line;
        e->chunk = *chunkNamed(next().text, false);
        ExpressionPtr from = parseExpression(depth + 1);
        ExpressionPtr to;
        if (acceptWord("to")) to = parseExpression(depth + 1);
        expectWord("of");
        e->items.push_back(parseUnary(depth + 1));
        e->items.push_back(std::move(from));
        if (to) e->items.push_back(std::move(to));
        return measured(std::move(e));
    }

    // After "the": number of chars in s, last item of s.
    ExpressionPtr parseTheChunk(int depth, int line) {
        if (tooDeep(depth)) fail("expression nested too deeply");
        auto e = std::make_unique<Expression>();
        e->line = line;
        if (acceptWord("last")) {
            e->kind = ExpressionKind::kChunk;
            e->last = true;
            e->chunk = *chunkNamed(next().text, false);
            expectWord("of");
        } else {
            next();  // number
            next();  // of
            e->kind = ExpressionKind::kChunkCount;
            e->chunk = *chunkNamed(next().text, true);
            if (!acceptWord("in")) expectWord("of");
        }
        e->items.push_back(parseUnary(depth + 1));
        return measured(std::move(e));
    }

    ExpressionPtr parsePrimary(int depth) {
        if (tooDeep(depth)) fail("expression nested too deeply");
        const Token& t = peek();
        switch (t.kind) {
            case TokenKind::kNumber:
                next();
                return literal(numberValue(t.text), t.line);
            case TokenKind::kString:
                next();
                return literal(Value::string(t.text), t.line);
            case TokenKind::kSymbol:
                next();
                return literal(Value::symbol(t.text), t.line);
            case TokenKind::kOperator:
                if (t.text == "(") {
                    next();
                    ExpressionPtr e = parseExpression(depth + 1);
                    expectOperator(")");
                    return e;
                }
                if (t.text == "[") return parseListLiteral(depth);
                fail("unexpected " + describe(t));
            case TokenKind::kWord:
                return parseWord(depth);
            default:
                fail("expression expected but found " + describe(t));
        }
    }

    // The items of a list literal as they are read. While all are constants, only their values
    // are kept: a long list of numbers costs its values, not a node each, and the list holds
    // them as its value (its literal), which each evaluation copies.
    class ListItems {
      public:
        // A literal that is no list, or a list literal of constants only.
        static bool constant(const Expression& e) {
            const moa::ValueKind kind = e.literal.kind();
            const bool list = kind == moa::kKindList || kind == moa::kKindPropList;
            if (e.kind == ExpressionKind::kLiteral) return !list && kind != moa::kKindObject;
            return (e.kind == ExpressionKind::kList || e.kind == ExpressionKind::kPropList) &&
                   e.items.empty() && list;
        }
        explicit ListItems(Expression& list) : list_(list) {}
        void add(ExpressionPtr item) {
            if (list_.items.empty() && constant(*item)) {
                constants_.push_back(std::move(item->literal));
                return;
            }
            if (list_.items.empty()) {
                list_.items.reserve(constants_.size() + 1);
                for (Value& constant : constants_) {
                    auto e = std::make_unique<Expression>();
                    e->literal = std::move(constant);
                    e->line = list_.line;
                    list_.items.push_back(std::move(e));
                }
                constants_ = {};
            }
            list_.items.push_back(std::move(item));
        }
        // The list's items, or its value when it holds constants only.
        void finish() {
            if (!list_.items.empty()) return;
            if (list_.kind == ExpressionKind::kList) {
                list_.literal = Value::list(std::move(constants_));
                return;
            }
            std::vector<std::pair<Value, Value>> entries;
            entries.reserve(constants_.size() / 2);
            for (size_t i = 0; i + 1 < constants_.size(); i += 2)
                entries.emplace_back(std::move(constants_[i]), std::move(constants_[i + 1]));
            constants_ = {};
            list_.literal = Value::propList(std::move(entries));
        }

      private:
        Expression& list_;
        std::vector<Value> constants_;
    };

    ExpressionPtr parseListLiteral(int depth) {
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kList;
        e->line = next().line;  // [
        if (acceptOperator("]")) {
            e->literal = Value::list();
            return e;
        }
        if (acceptOperator(":")) {
            expectOperator("]");
            e->kind = ExpressionKind::kPropList;
            e->literal = Value::propList();
            return e;
        }
        ListItems items(*e);
        ExpressionPtr first = parseExpression(depth + 1);
        if (acceptOperator(":")) {
            e->kind = ExpressionKind::kPropList;
            items.add(std::move(first));
            items.add(parseExpression(depth + 1));
            while (acceptOperator(",")) {
                items.add(parseExpression(depth + 1));
                expectOperator(":");
                items.add(parseExpression(depth + 1));
            }
        } else {
            items.add(std::move(first));
            while (acceptOperator(","))
                items.add(parseExpression(depth + 1));
            if (isOperator(":")) fail("a property inside a linear list");
        }
        expectOperator("]");
        items.finish();
        return measured(std::move(e));
    }

    ExpressionPtr parseWord(int depth) {
        const Token& t = peek();
        int line = t.line;
        for (const NamedConstant& c : constants()) {
            if (equalsIgnoringCase(t.text, c.name) && !isOperator("(", 1)) {
                next();
                return literal(c.value, line);
            }
        }
        if (startsChunk()) return parseChunk(depth);
        // xtra "name", xtra name, xtra 2: a call of xtra (xtra("name") is written as one).
        if (isWord(t, "xtra") &&
            (peek(1).kind == TokenKind::kString || peek(1).kind == TokenKind::kNumber ||
             (peek(1).kind == TokenKind::kWord && !isKeyword(peek(1).text) &&
              !comparison(peek(1))))) {
            ExpressionPtr call = callNode(std::string(next().text), line);
            call->items.push_back(parsePrimary(depth + 1));
            return measured(std::move(call));
        }
        if (isWord(peek(), "the") && ((isWord(peek(1), "last") && chunkNamed(peek(2).text, false) &&
                                       isWord(peek(3), "of")) ||
                                      (isWord(peek(1), "number") && isWord(peek(2), "of") &&
                                       chunkNamed(peek(3).text, true)))) {
            next();
            return parseTheChunk(depth, line);
        }
        if (startsPropertyOf(0)) {
            if (tooDeep(depth)) fail("expression nested too deeply");
            next();  // the
            auto e = std::make_unique<Expression>();
            e->kind = ExpressionKind::kPropertyOf;
            e->line = line;
            e->name = next().text;
            e->key = foldedCase(e->name);
            next();  // of
            e->items.push_back(parseUnary(depth + 1));
            return measured(std::move(e));
        }
        if (acceptWord("the")) {
            auto e = std::make_unique<Expression>();
            e->kind = ExpressionKind::kThe;
            e->line = line;
            if (peek().kind != TokenKind::kWord) fail("a property name expected after 'the'");
            e->name = next().text;
            e->key = foldedCase(e->name);
            // the long date, the short time, the abbreviated (abbrev, abbr) date, ...
            const bool clockForm = e->key == "long" || e->key == "short" ||
                                   e->key == "abbreviated" || e->key == "abbrev" ||
                                   e->key == "abbr";
            if (clockForm && (isWord(peek(), "date") || isWord(peek(), "time"))) {
                const std::string what = foldedCase(next().text);
                e->name += " " + what;
                e->key =
                    (e->key == "long" || e->key == "short" ? e->key : "abbreviated") + " " + what;
                return e;
            }
            if (equalsIgnoringCase(e->name, "number") && isWord(peek(), "of") &&
                isWord(peek(1), "xtras")) {
                next();
                e->name += " of " + std::string(next().text);  // the number of xtras
            }
            e->key = foldedCase(e->name);
            return e;
        }
        // script "name" and script("name"): a parent script as a value.
        if (isWord(t, "script") && (peek(1).kind == TokenKind::kString || isOperator("(", 1))) {
            next();
            auto e = std::make_unique<Expression>();
            e->kind = ExpressionKind::kScript;
            e->line = line;
            e->items.push_back(parsePrimary(depth + 1));
            return measured(std::move(e));
        }
        // new(script "name", args...): a call of new with the script first.
        if (isWord(t, "new") && isOperator("(", 1) && isWord(peek(2), "script")) {
            next();
            next();  // (
            ExpressionPtr call = callNode("new", line);
            call->items.push_back(parseExpression(depth + 1));
            while (acceptOperator(","))
                call->items.push_back(parseExpression(depth + 1));
            expectOperator(")");
            return measured(std::move(call));
        }
        if (isWord(t, "new") && isOperator("(", 1)) return parseNew(depth);
        if (isKeyword(t.text)) fail("unexpected '" + std::string(t.text) + "' in an expression");
        std::string name = std::string(next().text);
        if (acceptOperator("(")) {
            ExpressionPtr call = callNode(name, line);
            if (!acceptOperator(")")) {
                call->items.push_back(parseExpression(depth + 1));
                while (acceptOperator(","))
                    call->items.push_back(parseExpression(depth + 1));
                expectOperator(")");
            }
            return measured(std::move(call));
        }
        auto e = std::make_unique<Expression>();
        e->kind = ExpressionKind::kVariable;
        e->key = foldedCase(name);
        e->name = std::move(name);
        e->line = line;
        return e;
    }

    // new(xtra "name", args...), new(xtra("name"), args...), new(x, args...): a call of new
    // with what it makes the object of first.
    ExpressionPtr parseNew(int depth) {
        const Token& word = next();  // new
        ExpressionPtr call = callNode(std::string(word.text), word.line);
        expectOperator("(");
        if (!acceptOperator(")")) {
            call->items.push_back(parseExpression(depth + 1));
            while (acceptOperator(","))
                call->items.push_back(parseExpression(depth + 1));
            expectOperator(")");
        }
        return measured(std::move(call));
    }

    Lexer& lexer_;
    mutable std::deque<Token> ahead_;  // read from the lexer, not yet taken
    const std::atomic<bool>* stop_;
    uint32_t sinceStopCheck_ = 0;
    int blockDepth_ = 0;
};

void markInterrupted(ParseResult& result) {
    result.program = Program{};
    result.error = "interrupted";
    result.errorLine = 0;
    result.interrupted = true;
}

// The lexer reads the whole text first, so that a fault in any line is reported before the
// parser's; then again, token by token as the parser asks. Only the tokens the parser looks
// ahead to are held at any time.
template <typename Parse>
ParseResult parsed(std::string_view source, const std::atomic<bool>* stop, Parse parse) {
    ParseResult result;
    std::string storage;
    bool interrupted = false;
    const std::string_view text = withLineFeeds(source, storage, stop, &interrupted);
    if (!interrupted) {
        Lexer check(text, stop);
        while (check.next().kind != TokenKind::kEnd) {
        }
        interrupted = check.interrupted();
        if (!interrupted && !check.error().empty()) {
            result.error = check.error();
            result.errorLine = check.errorLine();
            return result;
        }
    }
    if (interrupted) {
        markInterrupted(result);
        return result;
    }
    Lexer lexer(text, stop);
    try {
        Parser parser(lexer, stop);
        parse(parser, result.program);
    } catch (const SyntaxError& e) {
        result.error = "syntax error: " + e.message;
        result.errorLine = e.line;
        result.program = Program{};
    } catch (const ParseInterrupted&) {
        interrupted = true;
    }
    // A stop the lexer saw ends its tokens early: whatever the parser made of that is dropped.
    if (interrupted || lexer.interrupted()) markInterrupted(result);
    return result;
}

}  // namespace

ParseResult parseScript(std::string_view source, std::string_view name,
                        const std::atomic<bool>* stop) {
    return parsed(source, stop, [name](Parser& parser, Program& program) {
        auto script = std::make_shared<ScriptDefinition>();
        script->name = std::string(name);
        script->key = foldedCase(name);
        parser.parseScriptBody(*script, false);
        program.scripts.push_back(std::move(script));
    });
}

ParseResult parse(std::string_view source, const std::atomic<bool>* stop) {
    return parsed(source, stop,
                  [](Parser& parser, Program& program) { program = parser.parseProgram(); });
}

}  // namespace lingo
