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

LexResult tokenize(std::string_view source, const std::atomic<bool>* stop) {
    uint32_t sinceCheck = 0;
    auto stopped = [&] {
        if (++sinceCheck < kStopCheckInterval) return false;
        sinceCheck = 0;
        return stop != nullptr && stop->load(std::memory_order_relaxed);
    };
    LexResult result;
    // Lines may end in CR LF, or in CR alone as classic Mac files have them.
    std::string text;
    text.reserve(source.size());
    for (size_t k = 0; k < source.size(); ++k) {
        if (stopped()) {
            result.interrupted = true;
            return result;
        }
        if (source[k] == '\r') {
            text += '\n';
            if (k + 1 < source.size() && source[k + 1] == '\n') ++k;
        } else {
            text += source[k];
        }
    }
    std::string_view s = text;
    std::vector<int> openLines;  // lines of the brackets still open
    int line = 1;
    size_t i = 0;
    auto fail = [&](const std::string& message, int at) {
        result.error = message;
        result.errorLine = at;
        result.tokens.clear();
        return result;
    };
    auto push = [&](TokenKind kind, std::string text) {
        result.tokens.push_back(Token{kind, std::move(text), line});
    };
    while (i < s.size()) {
        if (stopped()) {
            result.tokens.clear();
            result.interrupted = true;
            return result;
        }
        char c = s[i];
        if (c == '\n') {
            if (openLines.empty() &&
                (result.tokens.empty() || result.tokens.back().kind != TokenKind::kNewline))
                push(TokenKind::kNewline, "");
            ++line;
            ++i;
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
            if (j < s.size() && s[j] != '\n') return fail("unexpected continuation mark", line);
            i = j < s.size() ? j + 1 : j;
            ++line;
            continue;
        }
        if (isWordStart(c)) {
            size_t start = i;
            while (i < s.size() && isWordChar(s[i]))
                ++i;
            push(TokenKind::kWord, std::string(s.substr(start, i - start)));
            continue;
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
            if (i < s.size() && isWordStart(s[i])) return fail("malformed number", line);
            push(TokenKind::kNumber, std::string(s.substr(start, i - start)));
            continue;
        }
        if (c == '"') {
            size_t end = s.find_first_of("\"\n", i + 1);
            if (end == std::string_view::npos || s[end] == '\n')
                return fail("unterminated string", line);
            push(TokenKind::kString, std::string(s.substr(i + 1, end - i - 1)));
            i = end + 1;
            continue;
        }
        if (c == '#') {
            size_t start = ++i;
            while (i < s.size() && isWordChar(s[i]))
                ++i;
            if (i == start || isDigit(s[start]))
                return fail("symbol name expected after '#'", line);
            push(TokenKind::kSymbol, std::string(s.substr(start, i - start)));
            continue;
        }
        std::string_view two = s.substr(i, 2);
        if (two == "<>" || two == "<=" || two == ">=" || two == "&&" || two == "..") {
            push(TokenKind::kOperator, std::string(two));
            i += 2;
            continue;
        }
        if (std::string_view("+-*/=<>&()[],:.").find(c) != std::string_view::npos) {
            if (c == '(' || c == '[') openLines.push_back(line);
            if (c == ')' || c == ']') {
                if (openLines.empty()) return fail(std::string("unmatched '") + c + "'", line);
                openLines.pop_back();
            }
            push(TokenKind::kOperator, std::string(1, c));
            ++i;
            continue;
        }
        // A byte that is no printable character is named by its code: a binary file's bytes
        // would otherwise reach the terminal as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7e) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return fail(std::string("unexpected byte ") + code, line);
        }
        return fail(std::string("unexpected character '") + c + "'", line);
    }
    if (!openLines.empty()) return fail("bracket not closed", openLines.back());
    if (!result.tokens.empty() && result.tokens.back().kind != TokenKind::kNewline)
        push(TokenKind::kNewline, "");
    push(TokenKind::kEnd, "");
    return result;
}

}  // namespace lingo
