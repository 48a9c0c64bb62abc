// Conversions to 32-bit integers that clamp to the target range instead of overflowing.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace song {

inline constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

inline int32_t saturateToInt32(int64_t value) {
    if (value < kInt32Min) return static_cast<int32_t>(kInt32Min);
    if (value > kInt32Max) return static_cast<int32_t>(kInt32Max);
    return static_cast<int32_t>(value);
}

// Truncates toward zero; NaN gives 0.
inline int32_t truncateToInt32(float value) {
    if (std::isnan(value)) return 0;
    // 2^31 is exact in single precision; everything below it truncates into range.
    if (value >= 2147483648.0f) return static_cast<int32_t>(kInt32Max);
    if (value <= -2147483648.0f) return static_cast<int32_t>(kInt32Min);
    return static_cast<int32_t>(value);
}

// Truncates toward zero into 64 bits, clamped to +-2^62 so that adding a 32-bit number cannot
// overflow; for sums that saturate to 32 bits afterwards.
inline int64_t truncateToWide(float value) {
    constexpr float kLimit = 4611686018427387904.0f;  // 2^62
    if (std::isnan(value)) return 0;
    if (value >= kLimit) return static_cast<int64_t>(kLimit);
    if (value <= -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(value);
}

inline int64_t truncateToWide(double value) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (std::isnan(value)) return 0;
    if (value >= kLimit) return static_cast<int64_t>(kLimit);
    if (value <= -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(value);
}

inline int32_t truncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return static_cast<int32_t>(kInt32Max);
    if (value <= -2147483649.0) return static_cast<int32_t>(kInt32Min);
    return static_cast<int32_t>(value);
}

}  // namespace song
