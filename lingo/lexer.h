// Tokens of the script language. Line breaks end statements, except inside brackets and
// parentheses and after a continuation mark ("\" or the classic "¬" at the end of a line), so a
// list literal may span lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lingo {

enum class TokenKind { kWord, kNumber, kString, kSymbol, kOperator, kNewline, kEnd };

struct Token {
    TokenKind kind = TokenKind::kEnd;
    std::string text;  // word, number as written, string contents, symbol name, operator
    int line = 0;
};

struct LexResult {
    std::vector<Token> tokens;  // ends with kEnd
    std::string error;          // empty on success
    int errorLine = 0;
    bool interrupted = false;  // *stop was set: no tokens
};

// With stop, the lexer looks at *stop every few thousand characters and gives up once it is set,
// so that a signal is not kept waiting by a long script.
LexResult tokenize(std::string_view source, const std::atomic<bool>* stop = nullptr);

// How often the lexer and the parser look at the stop flag: far less than a millisecond of work.
inline constexpr uint32_t kStopCheckInterval = 4096;

}  // namespace lingo
