// A song for tests that must tell from one note where playing is: one track of quarter notes at
// 120 bpm (96 ticks a quarter, 4/4), note n (from 0) at pitch 40 + n, so bar b (from 1) begins
// with pitch 40 + 4 (b - 1). Every delta fits one byte.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr int kRisingFirstPitch = 40;

inline std::string writeRisingSong(const std::string& path, int count) {
    std::vector<uint8_t> track;
    for (int i = 0; i < count; ++i) {
        const auto pitch = static_cast<uint8_t>(kRisingFirstPitch + i % 80);
        track.insert(track.end(),
                     {static_cast<uint8_t>(i == 0 ? 0 : 6), 0x90, pitch, 100, 90, 0x80, pitch, 0});
    }
    track.insert(track.end(), {0, 0xFF, 0x2F, 0});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                              0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    file.insert(file.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return path;
}

}  // namespace testing_support
