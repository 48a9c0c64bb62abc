// A bundle's Lingo method table as one list of lines: the header, comments, and each method line
// with its handler. Both the text that registration stores and the handlers indexed by selector
// are made from that list while compiling, so they cannot drift apart, and a list that breaks a
// rule below does not compile.
//
//   inline constexpr frame::MethodLine kMethodLines[] = {
//       {"xtra VantorUtility -- this Xtra provides utilities for Vantor music products"},
//       {"new object me", &utilityNew},
//       {"-- Utility Global methods --"},
//       {"* vnutByteToString int byte", &vnutByteToString},
//   };
//   using MethodTable = frame::MethodTable<kMethodLines>;
//
// MethodTable::pieces and ::handlers fill the definition (frame/xtra_definition.h); a comment
// line given frame::kNewPiece begins a further piece of the registered text.
//
// The rules: the first line, and no other, is the header ("xtra NAME ..."); a comment line begins
// with "--" and has no handler; every other line declares a method and has one; no name is
// declared twice (Lingo names ignore case); a line holds no line feed or zero byte, since every
// line is ended by a line feed and every piece by a zero byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "frame/folded_case.h"
#include "frame/xtra_definition.h"

namespace frame {

struct NewPiece {};
inline constexpr NewPiece kNewPiece{};

struct MethodLine {
    constexpr MethodLine(std::string_view line) : text(line) {}
    constexpr MethodLine(std::string_view line, MethodHandler lineHandler)
        : text(line), handler(lineHandler), hasHandler(true) {}
    MethodLine(std::string_view line, std::nullptr_t) = delete;  // a method line needs its handler
    constexpr MethodLine(std::string_view line, NewPiece) : text(line), startsPiece(true) {}

    std::string_view text;  // without its line feed
    MethodHandler handler = nullptr;
    // Whether a handler was given: with the undefined-behaviour sanitizer, GCC does not decide
    // while compiling whether a function's address is null.
    bool hasHandler = false;
    bool startsPiece = false;
};

namespace method_lines {

constexpr bool isHeader(std::string_view line) {
    return line.starts_with("xtra ");
}

constexpr bool isComment(std::string_view line) {
    return line.starts_with("--");
}

constexpr bool declaresMethod(std::string_view line) {
    return !isHeader(line) && !isComment(line);
}

// The declared name: the first word, after the "* " of a global method.
constexpr std::string_view methodName(std::string_view line) {
    if (line.starts_with("* ")) line.remove_prefix(2);
    return line.substr(0, line.find(' '));
}

template <const auto& kLines>
constexpr bool headerFirstAndOnly() {
    for (std::size_t i = 0; i < std::size(kLines); ++i)
        if (method_lines::isHeader(kLines[i].text) != (i == 0)) return false;
    return std::size(kLines) > 0;
}

template <const auto& kLines>
constexpr bool handlersWhereMethods() {
    for (const MethodLine& line : kLines)
        if (line.hasHandler != method_lines::declaresMethod(line.text)) return false;
    return true;
}

template <const auto& kLines>
constexpr bool piecesBeginAtComments() {
    for (const MethodLine& line : kLines)
        if (line.startsPiece && !method_lines::isComment(line.text)) return false;
    return true;
}

template <const auto& kLines>
constexpr bool linesPlain() {
    for (const MethodLine& line : kLines) {
        if (line.text.empty()) return false;
        for (char c : line.text)
            if (c == '\n' || c == '\0') return false;
    }
    return true;
}

template <const auto& kLines>
constexpr bool namesUnique() {
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        if (!method_lines::declaresMethod(kLines[i].text)) continue;
        const std::string_view name = method_lines::methodName(kLines[i].text);
        if (name.empty()) return false;
        for (std::size_t j = i + 1; j < std::size(kLines); ++j)
            if (method_lines::declaresMethod(kLines[j].text) &&
                equalsIgnoringCase(name, method_lines::methodName(kLines[j].text)))
                return false;
    }
    return true;
}

template <const auto& kLines>
constexpr std::size_t countMethods() {
    std::size_t count = 0;
    for (const MethodLine& line : kLines)
        if (method_lines::declaresMethod(line.text)) ++count;
    return count;
}

template <const auto& kLines>
constexpr std::size_t countPieces() {
    std::size_t count = 1;
    for (const MethodLine& line : kLines)
        if (line.startsPiece) ++count;
    return count;
}

// Piece p: its lines, each with its line feed, then a zero byte.
template <const auto& kLines>
constexpr std::size_t pieceSize(std::size_t p) {
    std::size_t size = 1;
    std::size_t piece = 0;
    for (const MethodLine& line : kLines) {
        if (line.startsPiece) ++piece;
        if (piece == p) size += line.text.size() + 1;
    }
    return size;
}

template <const auto& kLines, std::size_t p>
constexpr std::array<char, pieceSize<kLines>(p)> makePiece() {
    std::array<char, pieceSize<kLines>(p)> text{};
    std::size_t at = 0;
    std::size_t piece = 0;
    for (const MethodLine& line : kLines) {
        if (line.startsPiece) ++piece;
        if (piece != p) continue;
        for (char c : line.text)
            text[at++] = c;
        text[at++] = '\n';
    }
    text[at] = '\0';
    return text;
}

// Each piece is an array of its own: a pointer that follows a zero byte inside one constant array
// makes GCC take the text after it for unterminated.
template <const auto& kLines, std::size_t p>
struct PieceText {
    static constexpr std::array<char, pieceSize<kLines>(p)> value = makePiece<kLines, p>();
};

template <const auto& kLines>
constexpr std::array<MethodHandler, countMethods<kLines>()> makeHandlers() {
    std::array<MethodHandler, countMethods<kLines>()> handlers{};
    std::size_t selector = 0;
    for (const MethodLine& line : kLines)
        if (method_lines::declaresMethod(line.text)) handlers[selector++] = line.handler;
    return handlers;
}

template <const auto& kLines, std::size_t... p>
constexpr std::array<const char*, sizeof...(p)> makePieces(std::index_sequence<p...>) {
    return {PieceText<kLines, p>::value.data()...};
}

}  // namespace method_lines

template <const auto& kLines>
class MethodTable {
    static_assert(method_lines::headerFirstAndOnly<kLines>(),
                  "the first line, and only it, is the \"xtra\" header");
    static_assert(method_lines::handlersWhereMethods<kLines>(),
                  "every method line needs a handler, and a header or comment line has none");
    static_assert(method_lines::piecesBeginAtComments<kLines>(),
                  "a new piece begins at a comment line");
    static_assert(method_lines::linesPlain<kLines>(),
                  "a line is not empty and holds no line feed or zero byte");
    static_assert(method_lines::namesUnique<kLines>(), "a method name is declared once");

  public:
    static constexpr int32_t methodCount =
        static_cast<int32_t>(method_lines::countMethods<kLines>());
    static constexpr int32_t pieceCount = static_cast<int32_t>(method_lines::countPieces<kLines>());

    // Handlers indexed by selector: a method's 0-based position among the method lines.
    static constexpr auto handlers = method_lines::makeHandlers<kLines>();
    // The registered text in its pieces, each zero-terminated; registration joins them in order.
    static constexpr auto pieces =
        method_lines::makePieces<kLines>(std::make_index_sequence<pieceCount>());

    // The selector of a declared name (compared ignoring case), or -1.
    static constexpr int32_t selectorOf(std::string_view name) {
        int32_t selector = 0;
        for (const MethodLine& line : kLines) {
            if (!method_lines::declaresMethod(line.text)) continue;
            if (equalsIgnoringCase(method_lines::methodName(line.text), name)) return selector;
            ++selector;
        }
        return -1;
    }
};

}  // namespace frame
