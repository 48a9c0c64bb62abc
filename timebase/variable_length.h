// Writing a variable-length quantity, the reader's readVarLen in reverse: seven bits a byte, most
// significant first, bit 7 set on every byte but the last. Header-only, so that the benchmarks'
// file makers share it without linking the layer.
#pragma once

#include <cstdint>
#include <vector>

namespace timebase {

// Values past 28 bits take a fifth byte, which readers of a delta time do not expect: callers
// that write deltas keep them within kLongestVarLen.
inline constexpr uint32_t kLongestVarLen = 0x0FFFFFFF;

inline void appendVarLen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace timebase
