// Large Standard MIDI Files for benchmarks, fuzz seeds and load tests: format 1, a conductor
// chunk (tempo, time signature, name) and note chunks on their own channels, written the way
// sequencers write them: running status, note-ons with velocity 0 as note-offs, controllers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smfgen {

struct Options {
    int64_t events = 2'000'000;  // channel events the reader stores, over all note chunks
    int32_t noteChunks = 16;     // chunk n plays on channel n mod 16
    uint16_t division = 480;     // ticks per quarter note
    uint32_t seed = 1;
    int32_t controllerEvery = 16;  // one controller event per this many events (0: none)
};

struct Generated {
    std::vector<uint8_t> bytes;
    int64_t storedEvents = 0;  // note-ons, note-offs and controllers, what a load stores
    int64_t noteOns = 0;
    int64_t fileEvents = 0;        // every event in the file, meta and program changes included
    uint32_t lastChannelTick = 0;  // largest file tick of a channel message
};

Generated generate(const Options& options = {});

// Writes bytes to path; false on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace smfgen
