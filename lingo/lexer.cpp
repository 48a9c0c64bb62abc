#include "lingo/lexer.h"

#include <cctype>
#include <cstdio>

namespace lingo {
namespace {

bool isWordStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string_view withLineFeeds(std::string_view source, std::string& storage,
                               const std::atomic<bool>* stop, bool* interrupted) {
    size_t k = source.find('\r');
    if (k == std::string_view::npos) return source;
    storage.assign(source.substr(0, k));
    storage.reserve(source.size());
    uint32_t sinceCheck = 0;
    for (; k < source.size(); ++k) {
        if (++sinceCheck >= kStopCheckInterval) {
            sinceCheck = 0;
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                if (interrupted != nullptr) *interrupted = true;
                storage.clear();
                return {};
            }
        }
        if (source[k] == '\r') {
            storage += '\n';
            if (k + 1 < source.size() && source[k + 1] == '\n') ++k;
        } else {
            storage += source[k];
        }
    }
    return storage;
}

bool Lexer::stopped() {
    if (++sinceCheck_ < kStopCheckInterval) return false;
    sinceCheck_ = 0;
    return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
}

Token Lexer::make(TokenKind kind, size_t start, size_t length) {
    any_ = true;
    last_ = kind;
    return Token{kind, line_, text_.substr(start, length)};
}

Token Lexer::fail(std::string message, int line) {
    error_ = std::move(message);
    errorLine_ = line;
    ended_ = true;
    return Token{TokenKind::kEnd, line, {}};
}

Token Lexer::next() {
    if (ended_) return Token{TokenKind::kEnd, line_, {}};
    const std::string_view s = text_;
    size_t& i = at_;
    while (i < s.size()) {
        if (stopped()) {
            interrupted_ = true;
            ended_ = true;
            return Token{TokenKind::kEnd, line_, {}};
        }
        char c = s[i];
        if (c == '\n') {
            const bool ends = openLines_.empty() && (!any_ || last_ != TokenKind::kNewline);
            const size_t at = i++;
            if (ends) {
                Token t = make(TokenKind::kNewline, at, 0);
                ++line_;
                return t;
            }
            ++line_;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n')
                ++i;
            continue;
        }
        // A continuation mark joins the next line to this one.
        bool backslash = c == '\\';
        bool notSign = c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xAC';
        if (backslash || notSign) {
            size_t j = i + (notSign ? 2 : 1);
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r'))
                ++j;
            if (j < s.size() && s[j] != '\n') return fail("unexpected continuation mark", line_);
            i = j < s.size() ? j + 1 : j;
            ++line_;
            continue;
        }
        if (isWordStart(c)) {
            size_t start = i;
            while (i < s.size() && isWordChar(s[i]))
                ++i;
            return make(TokenKind::kWord, start, i - start);
        }
        if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
            size_t start = i;
            while (i < s.size() && isDigit(s[i]))
                ++i;
            if (i < s.size() && s[i] == '.' && !(i + 1 < s.size() && s[i + 1] == '.')) {
                ++i;
                while (i < s.size() && isDigit(s[i]))
                    ++i;
            }
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
                if (j < s.size() && isDigit(s[j])) {
                    i = j;
                    while (i < s.size() && isDigit(s[i]))
                        ++i;
                }
            }
            if (i < s.size() && isWordStart(s[i])) return fail("malformed number", line_);
            return make(TokenKind::kNumber, start, i - start);
        }
        if (c == '"') {
            size_t end = s.find_first_of("\"\n", i + 1);
            if (end == std::string_view::npos || s[end] == '\n')
                return fail("unterminated string", line_);
            const size_t start = i + 1;
            i = end + 1;
            return make(TokenKind::kString, start, end - start);
        }
        if (c == '#') {
            size_t start = ++i;
            while (i < s.size() && isWordChar(s[i]))
                ++i;
            if (i == start || isDigit(s[start]))
                return fail("symbol name expected after '#'", line_);
            return make(TokenKind::kSymbol, start, i - start);
        }
        std::string_view two = s.substr(i, 2);
        if (two == "<>" || two == "<=" || two == ">=" || two == "&&" || two == "..") {
            i += 2;
            return make(TokenKind::kOperator, i - 2, 2);
        }
        if (std::string_view("+-*/=<>&()[],:.").find(c) != std::string_view::npos) {
            if (c == '(' || c == '[') openLines_.push_back(line_);
            if (c == ')' || c == ']') {
                if (openLines_.empty()) return fail(std::string("unmatched '") + c + "'", line_);
                openLines_.pop_back();
            }
            return make(TokenKind::kOperator, i++, 1);
        }
        // A byte that is no printable character is named by its code: a binary file's bytes
        // would otherwise reach the terminal as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return fail(std::string("unexpected byte ") + code, line_);
        }
        return fail(std::string("unexpected character '") + c + "'", line_);
    }
    if (!openLines_.empty()) return fail("bracket not closed", openLines_.back());
    if (any_ && last_ != TokenKind::kNewline) return make(TokenKind::kNewline, i, 0);
    ended_ = true;
    return Token{TokenKind::kEnd, line_, {}};
}

LexResult tokenize(std::string_view source, const std::atomic<bool>* stop) {
    LexResult result;
    result.text = std::make_unique<std::string>();
    std::string storage;
    const std::string_view lines = withLineFeeds(source, storage, stop, &result.interrupted);
    if (result.interrupted) return result;
    *result.text = lines;
    Lexer lexer(*result.text, stop);
    for (Token t = lexer.next();; t = lexer.next()) {
        result.tokens.push_back(t);
        if (t.kind == TokenKind::kEnd) break;
    }
    result.interrupted = lexer.interrupted();
    if (result.interrupted || !lexer.error().empty()) {
        result.tokens.clear();
        result.error = lexer.error();
        result.errorLine = lexer.errorLine();
    }
    return result;
}

}  // namespace lingo
