// The tempo map operations of the script object: rebuilding the map from a song's tempo list,
// and the conversions for callers that do not hold EngineLock yet.
#include "frame/engine_state.h"
#include "frame/lingo.h"
#include "timebase/saturating_cast.h"
#include "timebase/tempo_map.h"

namespace timebase {

void rebuildTempoMap(song::SongState& song) {
    frame::EngineLockGuard guard;
    const frame::Lingo lingo(song.base);
    clearTempoMap();
    int32_t previousTick = 0;
    int32_t previousBpm = 120;
    int64_t accumulatedMs = 0;
    const int32_t entries = lingo.count(&song.tempoList);
    for (int32_t i = 1; i <= entries; ++i) {
        const frame::OwnedValue entry = lingo.at(&song.tempoList, i);
        const int32_t tick = lingo.intAt(entry.get(), 1);
        const int32_t bpm = lingo.intAt(entry.get(), 2);
        if (tick == 0) previousBpm = bpm;
        const float rate = static_cast<float>(previousBpm) * 480.0f;
        int32_t spanMs = 0;
        if (rate > 0.0f) {
            spanMs = truncateToInt32(static_cast<float>(static_cast<int64_t>(tick) - previousTick) *
                                         60000.0f / rate +
                                     0.5f);
        }
        accumulatedMs = saturateToInt32(accumulatedMs + spanMs);
        insertSegment(tick, static_cast<int32_t>(accumulatedMs), bpm);
        previousTick = tick;
        previousBpm = bpm;
    }
}

int32_t lockedTicksToMs(int32_t tick) {
    frame::EngineLockGuard guard;
    return ticksToMs(tick);
}

int32_t lockedMsToTicks(int32_t ms) {
    frame::EngineLockGuard guard;
    return msToTicks(ms);
}

}  // namespace timebase
