// The process-wide tempo map: piecewise-constant tempo segments over ticks (480 per quarter note)
// and the conversions between ticks and milliseconds. Guarded by EngineLock.
#pragma once

#include <cstdint>
#include <vector>

#include "song/song_state.h"

namespace timebase {

struct TempoSegment {
    int32_t tick;
    int32_t ms;
    int32_t bpm;
};

class TempoMap {
public:
    void clear();
    void insertSegment(int32_t tick, int32_t ms, int32_t bpm);
    // Allocation-free conversions through the segment search with the cursor.
    int32_t ticksToMs(int32_t tick);
    int32_t msToTicks(int32_t ms);
    const std::vector<TempoSegment>& segments() const { return segments_; }

private:
    std::vector<TempoSegment> segments_;
    int32_t cursor_ = -1;  // index of the segment last inserted or updated; -1 none
};

TempoMap& tempoMap();

// Operations on the process-wide map; the caller holds EngineLock.
void clearTempoMap();
void insertSegment(int32_t tick, int32_t ms, int32_t bpm);
int32_t ticksToMs(int32_t tick);
int32_t msToTicks(int32_t ms);

// Take EngineLock themselves (it may already be held).
void rebuildTempoMap(song::SongState& song);
int32_t lockedTicksToMs(int32_t tick);
int32_t lockedMsToTicks(int32_t ms);

}  // namespace timebase
