// The process-wide tempo map: piecewise-constant tempo segments over ticks (480 per quarter note)
// and the conversions between ticks and milliseconds. Guarded by EngineLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "song/song_state.h"

namespace timebase {

// A segment with usPerQuarter above 0 runs at that exact length of a quarter note, bpm being its
// whole-bpm name; otherwise at bpm.
struct TempoSegment {
    int32_t tick;
    int32_t ms;
    int32_t bpm;
    int32_t usPerQuarter = 0;

    bool operator==(const TempoSegment&) const = default;
};

class TempoMap {
  public:
    void clear();
    void insertSegment(int32_t tick, int32_t ms, int32_t bpm, int32_t usPerQuarter = 0);
    // Allocation-free conversions through the segment search with the cursor.
    int32_t ticksToMs(int32_t tick);
    int32_t msToTicks(int32_t ms);
    const std::vector<TempoSegment>& segments() const { return segments_; }
    int32_t cursor() const { return cursor_; }

  private:
    const TempoSegment& segmentForTick(int32_t tick) const;
    const TempoSegment& segmentForMs(int32_t ms) const;
    // Edits that keep msDescents_ up to date.
    void truncate(size_t count);
    void store(size_t index, const TempoSegment& segment);

    std::vector<TempoSegment> segments_;
    int32_t cursor_ = -1;  // index of the segment last inserted or updated; -1 none
    // Adjacent pairs whose ms falls. Ticks always ascend; ms ascend too unless a caller inserted
    // an earlier ms after a later one, and only then does the ms search give up bisection.
    int32_t msDescents_ = 0;
};

TempoMap& tempoMap();

// Operations on the process-wide map; the caller holds EngineLock.
void clearTempoMap();
void insertSegment(int32_t tick, int32_t ms, int32_t bpm, int32_t usPerQuarter = 0);
int32_t ticksToMs(int32_t tick);
int32_t msToTicks(int32_t ms);

// Take EngineLock themselves (it may already be held).
void rebuildTempoMap(song::SongState& song);
int32_t lockedTicksToMs(int32_t tick);
int32_t lockedMsToTicks(int32_t ms);

}  // namespace timebase
