#include "timebase/tempo_map_builder.h"

#include "song/saturating_cast.h"

namespace timebase {

// Single precision, in the order the tempo arithmetic has always used.
void TempoMapBuilder::add(int32_t tick, int32_t bpm) {
    if (tick == 0) previousBpm_ = bpm;
    const float rate =
        static_cast<float>(previousBpm_) * static_cast<float>(song::kTicksPerQuarter);
    int32_t spanMs = 0;
    if (rate > 0.0f) {
        spanMs =
            song::truncateToInt32(static_cast<float>(static_cast<int64_t>(tick) - previousTick_) *
                                      static_cast<float>(song::kMsPerMinute) / rate +
                                  0.5f);
    }
    accumulatedMs_ = song::saturateToInt32(accumulatedMs_ + spanMs);
    map_.insertSegment(tick, static_cast<int32_t>(accumulatedMs_), bpm);
    previousTick_ = tick;
    previousBpm_ = bpm;
}

}  // namespace timebase
