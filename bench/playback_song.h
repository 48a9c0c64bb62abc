// Generated songs for the playback benchmarks: dense, deterministic, several tracks of notes in
// parts given to the sequencer as Lingo lists.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "host/value.h"
#include "song/midi_constants.h"
#include "timebase/tempo_map.h"

namespace playback_bench {

struct SongEvent {
    int32_t tick;
    int32_t status;
    int32_t data1;
    int32_t data2;
};

// events per track, spread over ticks [0, lengthTicks): note-on and note-off pairs on the track's
// channel, each track's list in ascending time.
inline std::vector<std::vector<SongEvent>> generateTracks(int32_t tracks, int64_t eventsPerTrack,
                                                          int32_t lengthTicks, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> start(0, std::max(1, lengthTicks - 241));
    std::uniform_int_distribution<int32_t> length(10, 240);
    std::uniform_int_distribution<int32_t> note(36, 96);
    std::vector<std::vector<SongEvent>> result(static_cast<size_t>(tracks));
    for (int32_t t = 0; t < tracks; ++t) {
        std::vector<SongEvent>& events = result[static_cast<size_t>(t)];
        const int32_t channel = t % 16;
        for (int64_t i = 0; i < eventsPerTrack; i += 2) {
            const int32_t on = start(random);
            const int32_t n = note(random);
            events.push_back({on, 0x90 | channel, n, 100});
            events.push_back({on + length(random), 0x80 | channel, n, 0});
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
    }
    return result;
}

// A new song object holding the tracks, one part per track at tick 0.
inline host::Value makeSong(host::Xtra& xtra, const std::vector<std::vector<SongEvent>>& tracks) {
    using host::Value;
    Value song = xtra.newObject({Value::integer(static_cast<int32_t>(tracks.size()))}).result;
    for (size_t t = 0; t < tracks.size(); ++t) {
        Value list = Value::list();
        for (const SongEvent& e : tracks[t]) {
            list.append(
                Value::list({Value::integer(e.tick), Value::integer(e.status),
                             Value::integer(e.data1), Value::integer(e.data2), Value::integer(0)}));
        }
        xtra.call("qxCreatePart", {song, Value::integer(static_cast<int32_t>(t + 1)),
                                   Value::list({Value::integer(0), Value::integer(1),
                                                Value::integer(1), Value::integer(0)}),
                                   list});
    }
    return song;
}

// Every event of the tracks in the order the player sends them: by tick, equal ticks in track
// order.
inline std::vector<SongEvent> inSendingOrder(const std::vector<std::vector<SongEvent>>& tracks) {
    std::vector<SongEvent> events;
    for (const auto& track : tracks)
        events.insert(events.end(), track.begin(), track.end());
    std::stable_sort(events.begin(), events.end(),
                     [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
    return events;
}

// Each event's due time, in engine milliseconds from the same origin, two ways.
struct DueTimes {
    // The engine's own schedule: its tempo map, in whole milliseconds.
    std::vector<double> engineMs;
    // The song's tempo list worked out exactly (fractional milliseconds): where the events belong.
    std::vector<double> exactMs;
};

// The exact milliseconds of a tick by the song's tempo list ([tick, bpm] entries in tick order;
// the default tempo before the first).
inline double exactMsOfTick(const host::Value& tempoList, int32_t tick) {
    constexpr double kMsPerTickAtOneBpm =
        static_cast<double>(song::kMsPerMinute) / song::kTicksPerQuarter;
    double ms = 0;
    int32_t segmentTick = 0;
    double bpm = song::kDefaultBpm;
    for (int32_t i = 1; i <= tempoList.count(); ++i) {
        const host::Value entry = tempoList.at(i);
        const int32_t at = entry.at(1).asInt();
        if (at > tick) break;
        const double next = entry.at(2).asInt();
        if (next <= 0) continue;
        ms += (at - segmentTick) * kMsPerTickAtOneBpm / bpm;
        segmentTick = at;
        bpm = next;
    }
    return ms + (tick - segmentTick) * kMsPerTickAtOneBpm / bpm;
}

// Plays the song from its start and returns each event's due times: the start of playback as the
// engine records it, plus the event's tick through the engine's tempo map and through the song's
// tempo list.
inline DueTimes playFromStart(host::Xtra& xtra, const host::Value& song,
                              const std::vector<SongEvent>& events) {
    using host::Value;
    const Value tempoList = xtra.call("qxGetTempoList", {song}).result;
    xtra.call("qxPlay", {song, Value::list({Value::integer(0), Value::integer(1), Value::integer(1),
                                            Value::integer(0)})});
    uint32_t songZeroMs = 0;
    while (songZeroMs == 0) {
        {
            engine::EngineLockGuard lock;
            if (engine::instance().transport.playState == engine::kPlaying)
                songZeroMs = engine::instance().transport.songZeroMs;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    DueTimes due;
    engine::EngineLockGuard lock;
    for (const auto& e : events) {
        due.engineMs.push_back(songZeroMs + timebase::ticksToMs(e.tick));
        due.exactMs.push_back(songZeroMs + exactMsOfTick(tempoList, e.tick));
    }
    return due;
}

// Waits until the transport is idle.
inline void waitUntilIdle() {
    for (;;) {
        {
            engine::EngineLockGuard lock;
            if (engine::instance().transport.playState == engine::kIdle) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits out a song of the given length played from its start, until the transport is idle, and
// then tailMs more for the last messages to land. No look at the transport before the song's
// end: a thread of ordinary priority that holds EngineLock and is preempted would hold the
// player up.
inline void waitForTheEnd(int seconds, int tailMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * seconds + 300));
    waitUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(tailMs));
}

}  // namespace playback_bench
