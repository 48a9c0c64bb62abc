#include "lingo/chunks.h"

#include <algorithm>
#include <cstdint>

#include "lingo/operators.h"

namespace lingo {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where chunks from..to lie: [begin, end). When chunk from is missing, found is false and
// existing tells how many delimiters (items, lines) or chunks (chars, words) there are.
struct Span {
    bool found = false;
    size_t begin = 0;
    size_t end = 0;
    int64_t existing = 0;
};

Span locate(std::string_view s, ChunkType type, int32_t from, int32_t to, char delimiter) {
    Span span;
    if (type == ChunkType::kChar) {
        if (static_cast<int64_t>(from) > static_cast<int64_t>(s.size())) {
            span.existing = static_cast<int64_t>(s.size());
            return span;
        }
        span.found = true;
        span.begin = static_cast<size_t>(from) - 1;
        span.end = std::min(s.size(), static_cast<size_t>(to));
        return span;
    }
    if (type == ChunkType::kWord) {
        size_t pos = 0;
        int64_t k = 0;
        for (;;) {
            while (pos < s.size() && isBlank(s[pos]))
                ++pos;
            if (pos == s.size()) break;
            ++k;
            size_t start = pos;
            while (pos < s.size() && !isBlank(s[pos]))
                ++pos;
            if (k == from) {
                span.found = true;
                span.begin = start;
            }
            if (span.found) span.end = pos;
            if (k >= to) break;
        }
        span.existing = k;
        return span;
    }
    auto isDelimiter = [&](char c) {
        return type == ChunkType::kLine ? (c == '\r' || c == '\n') : c == delimiter;
    };
    auto nextDelimiter = [&](size_t p) {
        while (p < s.size() && !isDelimiter(s[p]))
            ++p;
        return p;
    };
    size_t pos = 0;
    for (int32_t k = 1; k < from; ++k) {
        size_t d = nextDelimiter(pos);
        if (d >= s.size()) {
            span.existing = k - 1;
            return span;
        }
        pos = d + 1;
    }
    span.found = true;
    span.begin = pos;
    span.end = nextDelimiter(pos);
    for (int32_t k = from; k < to && span.end < s.size(); ++k)
        span.end = nextDelimiter(span.end + 1);
    return span;
}

void needLength(size_t length) {
    if (length > kMaxStringLength)
        throw ScriptFailure{"a string longer than " + std::to_string(kMaxStringLength) +
                            " characters"};
}

}  // namespace

int32_t chunkCount(std::string_view s, ChunkType type, char delimiter) {
    if (s.empty()) return 0;
    if (type == ChunkType::kChar) return static_cast<int32_t>(s.size());
    if (type == ChunkType::kWord)
        return static_cast<int32_t>(locate(s, type, 1, INT32_MAX, delimiter).existing);
    int32_t n = 1;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        bool d = type == ChunkType::kLine ? (s[i] == '\r' || s[i] == '\n') : s[i] == delimiter;
        if (d) ++n;
    }
    return n;
}

std::string chunkText(std::string_view s, ChunkType type, int32_t from, int32_t to,
                      char delimiter) {
    if (from < 1 || to < from) return "";
    Span span = locate(s, type, from, to, delimiter);
    if (!span.found) return "";
    return std::string(s.substr(span.begin, span.end - span.begin));
}

std::string chunkPut(std::string_view s, ChunkType type, int32_t from, int32_t to, char delimiter,
                     std::string_view text, PutMode mode) {
    if (from < 1 || to < from) throw ScriptFailure{"a chunk counts from 1"};
    Span span = locate(s, type, from, to, delimiter);
    std::string padded(s);
    if (!span.found) {
        // Items and lines beyond the end are made, empty, with delimiters.
        std::string filler;
        if (type == ChunkType::kItem || type == ChunkType::kLine) {
            int64_t missing = static_cast<int64_t>(from) - 1 - span.existing;
            needLength(s.size() + static_cast<size_t>(missing) + text.size());
            filler.assign(static_cast<size_t>(missing),
                          type == ChunkType::kLine ? '\r' : delimiter);
        } else if (type == ChunkType::kWord && !s.empty() && !isBlank(s.back())) {
            filler = " ";
        }
        needLength(s.size() + filler.size() + text.size());
        padded += filler;
        span.begin = span.end = padded.size();
    }
    needLength(padded.size() + text.size());
    switch (mode) {
        case PutMode::kInto:
            padded.replace(span.begin, span.end - span.begin, text);
            break;
        case PutMode::kAfter:
            padded.insert(span.end, text);
            break;
        case PutMode::kBefore:
            padded.insert(span.begin, text);
            break;
    }
    needLength(padded.size());
    return padded;
}

std::string chunkDelete(std::string_view s, ChunkType type, int32_t from, int32_t to,
                        char delimiter) {
    std::string result(s);
    if (from < 1 || to < from) return result;
    Span span = locate(s, type, from, to, delimiter);
    if (!span.found) return result;
    size_t begin = span.begin, end = span.end;
    if (type == ChunkType::kWord) {
        size_t after = end;
        while (after < s.size() && isBlank(s[after]))
            ++after;
        if (after > end && after < s.size()) {
            end = after;
        } else {
            while (begin > 0 && isBlank(s[begin - 1]))
                --begin;
            end = after;
        }
    } else if (type != ChunkType::kChar) {
        if (end < s.size())
            ++end;
        else if (begin > 0)
            --begin;
    }
    result.erase(begin, end - begin);
    return result;
}

}  // namespace lingo
