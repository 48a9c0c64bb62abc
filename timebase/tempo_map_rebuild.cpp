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
    // The exact length of a quarter that the reader keeps beside a file's tempo when it reads
    // files as written; a script's lists keep their whole bpm, whatever else their entries hold.
    const bool exact = engine::instance().reader.keepsEventsAsWritten;
    const int32_t entries = lingo.count(&song.tempoList);
    for (int32_t i = 1; i <= entries; ++i) {
        const frame::OwnedValue entry = lingo.at(&song.tempoList, i);
        const int32_t us = exact && lingo.count(entry.get()) >= 3 ? lingo.intAt(entry.get(), 3) : 0;
        builder.add(lingo.intAt(entry.get(), 1), lingo.intAt(entry.get(), 2), us);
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
