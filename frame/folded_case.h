// The one case rule for Lingo names: method names in a method table, and the names and text the
// host compares without regard to case. ASCII letters fold to lower case; every other byte,
// including those of UTF-8 sequences, stays as it is, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace frame {

constexpr char foldedCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldedCase(a[i]) != foldedCase(b[i])) return false;
    return true;
}

}  // namespace frame
