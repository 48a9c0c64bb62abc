// Fills a tempo map from a song's tempo list, entry by entry in the list's order, as playback
// rebuilds the process-wide map: an entry starts where the spans of the entries before it end,
// each span at its tempo (120 bpm before the first entry, which an entry at tick 0 replaces).
// An entry with its exact microseconds per quarter spans exactly that long, and the milliseconds
// of such spans add up unrounded, so that many of them do not drift.
// Any map may be filled, so that a reader outside the engine converts exactly as it plays.
#pragma once

#include <cstdint>

#include "song/midi_constants.h"
#include "timebase/tempo_map.h"

namespace timebase {

class TempoMapBuilder {
  public:
    explicit TempoMapBuilder(TempoMap& map) : map_(map) { map_.clear(); }

    // One [tick, bpm] entry of the list, or [tick, bpm, usPerQuarter] with usPerQuarter above 0.
    void add(int32_t tick, int32_t bpm, int32_t usPerQuarter = 0);

  private:
    TempoMap& map_;
    int32_t previousTick_ = 0;
    int32_t previousBpm_ = song::kDefaultBpm;
    int32_t previousUs_ = 0;
    double accumulatedMs_ = 0;  // whole unless an exact span came before
};

}  // namespace timebase
