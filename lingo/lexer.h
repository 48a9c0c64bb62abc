// Tokens of the script language. Line breaks end statements, except inside brackets and
// parentheses and after a continuation mark ("\" or the classic "¬" at the end of a line), so a
// list literal may span lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lingo {

enum class TokenKind : uint8_t { kWord, kNumber, kString, kSymbol, kOperator, kNewline, kEnd };

struct Token {
    TokenKind kind = TokenKind::kEnd;
    int line = 0;
    // Word, number as written, string contents, symbol name, operator: a view of the text the
    // lexer reads, valid as long as that text is.
    std::string_view text;
};

// How often the lexer and the parser look at the stop flag: far less than a millisecond of work.
inline constexpr uint32_t kStopCheckInterval = 4096;

// The text with its lines ending in LF: lines may end in CR LF, or in CR alone as classic Mac
// files have them. The source itself when it has no CR, else storage, filled. With stop, gives
// up (an empty view, *interrupted set) once it is set.
std::string_view withLineFeeds(std::string_view source, std::string& storage,
                               const std::atomic<bool>* stop = nullptr,
                               bool* interrupted = nullptr);

// Reads tokens one at a time from text that ends its lines in LF (withLineFeeds), which must
// outlive it and its tokens. The first token is a line end; the last are a line end and kEnd,
// which comes again on every later call. On an error or a stop, kEnd comes at once.
class Lexer {
  public:
    explicit Lexer(std::string_view text, const std::atomic<bool>* stop = nullptr)
        : text_(text), stop_(stop) {}

    Token next();

    const std::string& error() const { return error_; }  // empty unless the text is faulty
    int errorLine() const { return errorLine_; }
    bool interrupted() const { return interrupted_; }

  private:
    Token make(TokenKind kind, size_t start, size_t length);
    Token fail(std::string message, int line);
    bool stopped();

    std::string_view text_;
    const std::atomic<bool>* stop_;
    size_t at_ = 0;
    int line_ = 1;
    std::vector<int> openLines_;  // lines of the brackets still open
    TokenKind last_ = TokenKind::kEnd;
    bool any_ = false;
    bool ended_ = false;
    uint32_t sinceCheck_ = 0;
    std::string error_;
    int errorLine_ = 0;
    bool interrupted_ = false;
};

struct LexResult {
    std::unique_ptr<std::string> text;  // what the tokens' texts view
    std::vector<Token> tokens;          // ends with kEnd
    std::string error;                  // empty on success
    int errorLine = 0;
    bool interrupted = false;  // *stop was set: no tokens
};

// Every token of source at once.
LexResult tokenize(std::string_view source, const std::atomic<bool>* stop = nullptr);

}  // namespace lingo
