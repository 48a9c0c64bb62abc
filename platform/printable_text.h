// Text from outside (a file's name, a setting, a library's message) made safe to show on a
// terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of the printable UTF-8 character at text[at], or 0 when the byte there is a control
// character (C0, DEL or C1) or does not begin a valid sequence.
size_t printableLength(std::string_view text, size_t at);

// The text as it can go to a terminal: control characters and bytes that are not UTF-8 become
// \xNN, a backslash becomes \\; everything else is kept.
std::string printable(std::string_view text);

}  // namespace platform
