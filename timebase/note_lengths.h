// Note lengths for one track chunk, worked out while the chunk is read: each note-on takes the
// first later note-off of its note number whose tick is not smaller than its own; overlapping
// notes of one number share that note-off, and a note-on without one keeps the length 0.
//
// The note-ons still waiting for their note-off are kept per note number in a heap ordered by
// tick, so a note-off releases exactly the waiting note-ons at or before its tick. In files whose
// ticks ascend that is every waiting note-on of the number, and the whole pass is linear. Where a
// chunk's messages keep their own channels, the note number comes with its channel (a key of
// channel * 256 + number), so that a note-off ends only the notes of its channel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "song/saturating_cast.h"

namespace timebase {

class NoteLengths {
  public:
    static constexpr size_t kKeys = 16 * 256;

    // A new chunk: nothing waits. Only the keys the last chunk used are cleared, so a file of
    // many small chunks costs no more than its notes.
    void startChunk() {
        for (const uint16_t key : used_) {
            waiting_[key].clear();
            listed_[key] = 0;
        }
        used_.clear();
    }

    // A note-on stored as event number eventIndex (from 1) of the chunk's event list; key is the
    // note number, or channel * 256 + number.
    void noteOn(int32_t eventIndex, int32_t tick, uint16_t key) {
        auto& waiting = waiting_[key % kKeys];
        if (listed_[key % kKeys] == 0) {
            listed_[key % kKeys] = 1;
            used_.push_back(static_cast<uint16_t>(key % kKeys));
        }
        waiting.push_back({tick, eventIndex});
        std::push_heap(waiting.begin(), waiting.end(), later);
    }

    // A note-off at tick: calls setLength(eventIndex, length) for every note-on it ends.
    template <typename SetLength>
    void noteOff(int32_t tick, uint16_t key, SetLength&& setLength) {
        auto& waiting = waiting_[key % kKeys];
        while (!waiting.empty() && waiting.front().tick <= tick) {
            const Waiting on = waiting.front();
            std::pop_heap(waiting.begin(), waiting.end(), later);
            waiting.pop_back();
            setLength(on.eventIndex, song::saturateToInt32(static_cast<int64_t>(tick) - on.tick));
        }
    }

  private:
    struct Waiting {
        int32_t tick;
        int32_t eventIndex;
    };
    // Heap order: the smallest tick on top, the earlier event first among equal ticks.
    static bool later(const Waiting& a, const Waiting& b) {
        return a.tick != b.tick ? a.tick > b.tick : a.eventIndex > b.eventIndex;
    }

    // A data byte may carry bit 7, so note numbers run to 255.
    std::vector<std::vector<Waiting>> waiting_ = std::vector<std::vector<Waiting>>(kKeys);
    // The keys that had a note-on since the chunk began, each once.
    std::vector<uint16_t> used_;
    std::vector<uint8_t> listed_ = std::vector<uint8_t>(kKeys);
};

}  // namespace timebase
