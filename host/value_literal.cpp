// Lingo literal syntax of values: printing and parsing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/value.h"
#include "host/value_body.h"

namespace host {
namespace {

// Deep enough for any song (a few levels), shallow enough that a hostile literal cannot exhaust
// the stack.
constexpr int kMaxLiteralDepth = 200;
// Longer than any song's literal; a list of huge strings prints up to here and then "...", so
// that printing it cannot exhaust memory.
constexpr size_t kMaxPrintedLength = size_t{1} << 26;

// What a literal is printed with: the decimals of its floats (see formatFloat) and the lists
// being printed, outermost first.
struct Printing {
    int floatDecimals = 4;
    std::vector<const HeapBody*> inside;
    bool tooDeep = false;  // a list lay deeper than kMaxValueDepth
};

void print(const Value& value, std::string& out, Printing& printing);

bool enter(const HeapBody* body, std::string& out, Printing& printing) {
    std::vector<const HeapBody*>& inside = printing.inside;
    if (inside.size() >= static_cast<size_t>(kMaxValueDepth)) {
        out += "[...]";
        printing.tooDeep = true;
        return false;
    }
    for (const HeapBody* outer : inside) {
        if (outer == body) {
            out += "[...]";
            return false;
        }
    }
    inside.push_back(body);
    return true;
}

void print(const Value& value, std::string& out, Printing& printing) {
    switch (value.kind()) {
        case moa::kKindVoid:
            out += "VOID";
            break;
        case moa::kKindInteger:
            out += std::to_string(value.asInt());
            break;
        case moa::kKindFloat:
            out += formatFloat(value.asDouble(), printing.floatDecimals);
            break;
        case moa::kKindString:
            out += '"' + value.asString() + '"';
            break;
        case moa::kKindSymbol:
            out += '#' + value.asString();
            break;
        case moa::kKindObject:
            out += value.asObject()->literal();
            break;
        case moa::kKindList: {
            const HeapBody* body = ValueAccess::body(value);
            if (!enter(body, out, printing)) break;
            out += '[';
            for (int32_t i = 1; i <= value.count(); ++i) {
                if (i > 1) out += ", ";
                if (out.size() > kMaxPrintedLength) {
                    out += "...";
                    break;
                }
                print(value.at(i), out, printing);
            }
            out += ']';
            printing.inside.pop_back();
            break;
        }
        case moa::kKindPropList: {
            const HeapBody* body = ValueAccess::body(value);
            if (!enter(body, out, printing)) break;
            out += '[';
            if (value.count() == 0) out += ':';
            for (int32_t i = 1; i <= value.count(); ++i) {
                if (i > 1) out += ", ";
                if (out.size() > kMaxPrintedLength) {
                    out += "...";
                    break;
                }
                print(value.propertyAt(i), out, printing);
                out += ": ";
                print(value.at(i), out, printing);
            }
            out += ']';
            printing.inside.pop_back();
            break;
        }
    }
}

class LiteralParser {
  public:
    explicit LiteralParser(std::string_view text) : text_(text) {}

    std::optional<Value> parseAll(std::string* error) {
        std::optional<Value> value = parseValue(0);
        if (value) {
            skipSpace();
            if (pos_ < text_.size()) {
                value.reset();
                fail("unexpected text after the value");
            }
        }
        if (!value && error != nullptr) *error = message_;
        return value;
    }

  private:
    void skipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool peek(char c) {
        skipSpace();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    bool accept(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    std::nullopt_t fail(const std::string& what) {
        if (message_.empty()) message_ = what + " at column " + std::to_string(pos_ + 1);
        return std::nullopt;
    }

    std::optional<Value> parseValue(int depth) {
        skipSpace();
        if (pos_ >= text_.size()) return fail("missing value");
        char c = text_[pos_];
        if (c == '[') return parseList(depth);
        if (c == '"') return parseString();
        if (c == '#') return parseSymbol();
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')
            return parseNumber();
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::string_view word = identifier();
            if (equalsIgnoringCase(word, "VOID")) return Value();
            return fail("unknown word \"" + std::string(word) + "\"");
        }
        return fail(std::string("unexpected character '") + c + "'");
    }

    std::string_view identifier() {
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    std::optional<Value> parseString() {
        size_t end = text_.find('"', pos_ + 1);
        if (end == std::string_view::npos) return fail("unterminated string");
        Value v = Value::string(text_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return v;
    }

    std::optional<Value> parseSymbol() {
        ++pos_;
        if (pos_ >= text_.size() ||
            !(std::isalpha(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            return fail("symbol name expected");
        return Value::symbol(identifier());
    }

    std::optional<Value> parseNumber() {
        std::optional<Value> number = parseNumberText(text_.substr(pos_), &pos_);
        if (!number) return fail("malformed number");
        return number;
    }

    std::optional<Value> parseList(int depth) {
        if (depth >= kMaxLiteralDepth) return fail("lists nested too deeply");
        ++pos_;  // '['
        if (accept(']')) return Value::list();
        if (accept(':')) {
            if (!accept(']')) return fail("']' expected after '[:'");
            return Value::propList();
        }
        std::optional<Value> first = parseValue(depth + 1);
        if (!first) return std::nullopt;
        if (accept(':')) return parsePropListRest(std::move(*first), depth);
        std::vector<Value> elements;
        elements.push_back(std::move(*first));
        while (accept(',')) {
            std::optional<Value> next = parseValue(depth + 1);
            if (!next) return std::nullopt;
            if (peek(':')) return fail("a property in a linear list");
            elements.push_back(std::move(*next));
        }
        if (!accept(']')) return fail("',' or ']' expected");
        return Value::list(std::move(elements));
    }

    std::optional<Value> parsePropListRest(Value firstKey, int depth) {
        std::vector<std::pair<Value, Value>> entries;
        Value key = std::move(firstKey);
        for (;;) {
            std::optional<Value> element = parseValue(depth + 1);
            if (!element) return std::nullopt;
            entries.emplace_back(std::move(key), std::move(*element));
            if (!accept(',')) break;
            std::optional<Value> nextKey = parseValue(depth + 1);
            if (!nextKey) return std::nullopt;
            if (!accept(':')) return fail("':' expected in a property list");
            key = std::move(*nextKey);
        }
        if (!accept(']')) return fail("',' or ']' expected");
        return Value::propList(std::move(entries));
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string message_;
};

}  // namespace

std::string formatFloat(double number, int decimals) {
    // One spelling whatever the sign bit the library would print ("-nan" or "nan").
    if (std::isnan(number)) return "nan";
    const int places = std::min(std::abs(decimals), kMaxFloatDecimals);
    // Long enough for every digit of the largest double and its decimals.
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", places, number);
    std::string text(buffer, n > 0 ? std::min(static_cast<size_t>(n), sizeof buffer - 1) : 0);
    if (decimals < 0 && text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

std::string foldedCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        c = foldedCase(c);
    return folded;
}

std::optional<Value> parseNumberText(std::string_view text, size_t* position) {
    size_t start = *position;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t digits = 0;
    bool isFloat = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        isFloat = true;
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            isFloat = true;
            i = j;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                ++i;
        }
    }
    std::string number(text.substr(0, i));
    *position = start + i;
    if (!isFloat) {
        errno = 0;
        long long n = std::strtoll(number.c_str(), nullptr, 10);
        // Beyond 32 bits a number literal becomes a float, as the scripting language does.
        if (errno == 0 && n >= INT32_MIN && n <= INT32_MAX)
            return Value::integer(static_cast<int32_t>(n));
    }
    return Value::floating(std::strtod(number.c_str(), nullptr));
}

std::optional<Value> Value::parse(std::string_view literal, std::string* error) {
    return LiteralParser(literal).parseAll(error);
}

std::string Value::literal(int floatDecimals) const {
    std::string out;
    Printing printing;
    printing.floatDecimals = floatDecimals;
    print(*this, out, printing);
    return out;
}

std::optional<std::string> Value::literalWithinDepth(int floatDecimals) const {
    std::string out;
    Printing printing;
    printing.floatDecimals = floatDecimals;
    print(*this, out, printing);
    if (printing.tooDeep) return std::nullopt;
    return out;
}

}  // namespace host
