// The bars of a song by its own time signatures: every entry of the time-signature list starts a
// bar of its length at its tick (4/4 before the first and when there is none), so bars follow
// the file's meter changes. The sequencer's positions use the first signature only; the commands
// count bars here and hand the sequencer ticks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace cli {

struct MeterChange {
    int64_t tick = 0;
    int numerator = 4;
    int denominator = 4;
    int64_t bar = 1;  // the bar it starts, from 1
};

class Meter {
  public:
    // From a time-signature list [[tick, numerator, denominator], ...]; entries that are not
    // such lists are left out, a numerator or denominator below 1 counts as 4, and of entries on
    // one tick the last holds.
    static Meter fromList(const host::Value& timeSignatures);

    // The changes in tick order, with the bar each begins; the first is at tick 0.
    const std::vector<MeterChange>& changes() const { return changes_; }

    // The first tick of a bar (from 1).
    int64_t barStart(int64_t bar) const;
    // The bar (from 1) a tick lies in, and its beat (from 1, in the signature's note value).
    int64_t barAt(int64_t tick) const;
    int64_t beatAt(int64_t tick) const;
    // Bars needed to hold ticks 0 to endTick (at least 1).
    int64_t barCount(int64_t endTick) const;
    // "bar 3, beat 2".
    std::string barAndBeat(int64_t tick) const;

  private:
    static int64_t barTicks(const MeterChange& change);
    const MeterChange& changeAt(int64_t tick) const;
    std::vector<MeterChange> changes_;
};

// A position that the sequencer reads as exactly this tick, whatever its first signature says:
// [0, 1, 1, tick].
host::Value tickPosition(int64_t tick);

}  // namespace cli
