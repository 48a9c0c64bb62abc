// Float-to-integer conversion that saturates to the int32 range instead of overflowing (NaN: 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace playback {

template <typename Float>
int32_t saturateToInt32(Float value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<Float>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<Float>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);  // truncates toward zero
}

}  // namespace playback
