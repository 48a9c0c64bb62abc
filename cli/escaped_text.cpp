#include "cli/escaped_text.h"

#include <cstdint>
#include <string>

#include "platform/printable_text.h"

namespace cli {

std::string printable(std::string_view text) {
    return platform::printable(text);
}

std::string lingoString(std::string_view text) {
    std::string out;
    bool quoted = false;
    const auto join = [&](const std::string& part) {
        if (quoted) {
            out += '"';
            quoted = false;
        }
        if (!out.empty()) out += " & ";
        out += part;
    };
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<uint8_t>(text[at]);
        const size_t length = byte == '"' ? 0 : platform::printableLength(text, at);
        if (length > 0) {
            if (!quoted) {
                if (!out.empty()) out += " & ";
                out += '"';
                quoted = true;
            }
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        if (byte == '"') {
            join("QUOTE");
        } else if (byte == '\t') {
            join("TAB");
        } else if (byte == '\r') {
            join("RETURN");
        } else {
            join("numToChar(" + std::to_string(byte) + ")");
        }
        ++at;
    }
    if (quoted) out += '"';
    return out.empty() ? "\"\"" : out;
}

}  // namespace cli
