// Text from a file, made safe to show: on a terminal, and as a Lingo string literal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text as it can go to a terminal: control characters (C0, DEL and C1) and bytes that are not
// UTF-8 become \xNN, a backslash becomes \\; everything else is kept.
std::string printable(std::string_view text);

// The text as a Lingo expression that gives it back byte for byte: printable runs in quotes, joined
// with & to QUOTE, TAB, RETURN (CR) and numToChar(N) for every other byte that printable() would
// escape.
std::string lingoString(std::string_view text);

}  // namespace cli
