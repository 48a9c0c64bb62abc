// Tokens of the script language. Line breaks end statements, except inside brackets and
// parentheses and after a continuation mark ("\" or the classic "¬" at the end of a line), so a
// list literal may span lines.
#pragma once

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
};

LexResult tokenize(std::string_view source);

}  // namespace lingo
