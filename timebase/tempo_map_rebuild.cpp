// The tempo map operations of the script object: rebuilding the map from a song's tempo list,
// and the conversions for callers that do not hold EngineLock yet.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "timebase/tempo_map.h"
#include "timebase/tempo_map_builder.h"

namespace timebase {

void rebuildTempoMap(song::SongState& song) {
    engine::EngineLockGuard guard;
    const frame::HostValues lingo(song.base);
    TempoMapBuilder builder(tempoMap());
    const int32_t entries = lingo.count(&song.tempoList);
    for (int32_t i = 1; i <= entries; ++i) {
        const frame::OwnedValue entry = lingo.at(&song.tempoList, i);
        builder.add(lingo.intAt(entry.get(), 1), lingo.intAt(entry.get(), 2));
    }
}

int32_t lockedTicksToMs(int32_t tick) {
    engine::EngineLockGuard guard;
    return ticksToMs(tick);
}

int32_t lockedMsToTicks(int32_t ms) {
    engine::EngineLockGuard guard;
    return msToTicks(ms);
}

}  // namespace timebase
