#include "cli/text_layout.h"

#include <cstdint>

namespace cli {
namespace {

struct Glyph {
    size_t bytes;  // the character's length in the text
    size_t width;  // its columns
};

bool between(uint32_t c, uint32_t low, uint32_t high) {
    return c >= low && c <= high;
}

size_t columnsOf(uint32_t c) {
    if (c == 0x200B || between(c, 0x0300, 0x036F) || between(c, 0x0483, 0x0489) ||
        between(c, 0x0591, 0x05BD) || between(c, 0x0610, 0x061A) || between(c, 0x064B, 0x065F) ||
        between(c, 0x1AB0, 0x1AFF) || between(c, 0x1DC0, 0x1DFF) || between(c, 0x20D0, 0x20FF) ||
        between(c, 0xFE00, 0xFE0F) || between(c, 0xFE20, 0xFE2F))
        return 0;
    if (between(c, 0x1100, 0x115F) || between(c, 0x2E80, 0x303E) || between(c, 0x3041, 0x33FF) ||
        between(c, 0x3400, 0x4DBF) || between(c, 0x4E00, 0x9FFF) || between(c, 0xA000, 0xA4CF) ||
        between(c, 0xAC00, 0xD7A3) || between(c, 0xF900, 0xFAFF) || between(c, 0xFE30, 0xFE4F) ||
        between(c, 0xFF00, 0xFF60) || between(c, 0xFFE0, 0xFFE6) || between(c, 0x1F300, 0x1F64F) ||
        between(c, 0x1F900, 0x1F9FF) || between(c, 0x20000, 0x3FFFD))
        return 2;
    return 1;
}

// The character at text[at]: a well-formed UTF-8 sequence, else one byte of one column.
Glyph glyphAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t c = 0;
    if (lead < 0x80) return {1, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return {1, 1};
    }
    if (at + length > text.size()) return {1, 1};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {1, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {length, columnsOf(c)};
}

}  // namespace

std::string counted(long long n, const std::string& singular, const std::string& plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural.empty() ? singular + "s" : plural);
}

size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        const Glyph glyph = glyphAt(text, at);
        width += glyph.width;
        at += glyph.bytes;
    }
    return width;
}

std::string pad(const std::string& text, size_t width) {
    const size_t taken = displayWidth(text);
    if (taken <= width) return text + std::string(width - taken, ' ');
    // Whole characters up to one column short of the width, then the mark.
    std::string cut;
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        const Glyph glyph = glyphAt(text, at);
        if (used + glyph.width + 1 > width) break;
        cut.append(text, at, glyph.bytes);
        used += glyph.width;
        at += glyph.bytes;
    }
    if (width == 0) return cut;
    return cut + "~" + std::string(width - used - 1, ' ');
}

std::string padLeft(const std::string& text, size_t width) {
    const size_t taken = displayWidth(text);
    return taken >= width ? text : std::string(width - taken, ' ') + text;
}

}  // namespace cli
