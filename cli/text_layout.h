// Text for the terminal: counts with their noun, and columns padded by the width the text takes
// on screen (UTF-8: one column a character, two for East Asian wide ones, none for combining
// marks), so that names in any script keep a table in line.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// "1 track", "2 tracks"; plural defaults to singular + "s".
std::string counted(long long n, const std::string& singular, const std::string& plural = "");

// Columns the text takes; bytes that are not UTF-8 take one each.
size_t displayWidth(const std::string& text);

// The text in exactly width columns: cut with "~" when longer, spaces after (pad) or before
// (padLeft) when shorter.
std::string pad(const std::string& text, size_t width);
std::string padLeft(const std::string& text, size_t width);

}  // namespace cli
