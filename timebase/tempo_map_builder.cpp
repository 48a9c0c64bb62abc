#include "timebase/tempo_map_builder.h"

#include <algorithm>
#include <cmath>

#include "song/saturating_cast.h"

namespace timebase {

// Whole-bpm spans in single precision, in the order the tempo arithmetic has always used; exact
// spans in double precision.
void TempoMapBuilder::add(int32_t tick, int32_t bpm, int32_t usPerQuarter) {
    usPerQuarter = std::max(usPerQuarter, 0);
    if (tick == 0) {
        previousBpm_ = bpm;
        previousUs_ = usPerQuarter;
    }
    const float rate =
        static_cast<float>(previousBpm_) * static_cast<float>(song::kTicksPerQuarter);
    double spanMs = 0;
    if (previousUs_ > 0) {
        spanMs = static_cast<double>(static_cast<int64_t>(tick) - previousTick_) * previousUs_ /
                 (static_cast<double>(song::kTicksPerQuarter) * 1000.0);
    } else if (rate > 0.0f) {
        spanMs =
            song::truncateToInt32(static_cast<float>(static_cast<int64_t>(tick) - previousTick_) *
                                      static_cast<float>(song::kMsPerMinute) / rate +
                                  0.5f);
    }
    accumulatedMs_ = std::clamp(accumulatedMs_ + spanMs, static_cast<double>(song::kInt32Min),
                                static_cast<double>(song::kInt32Max));
    map_.insertSegment(tick, song::truncateToInt32(std::floor(accumulatedMs_ + 0.5)), bpm,
                       usPerQuarter);
    previousTick_ = tick;
    previousBpm_ = bpm;
    previousUs_ = usPerQuarter;
}

}  // namespace timebase
