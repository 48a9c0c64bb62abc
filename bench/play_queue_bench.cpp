// qxPlay of a two-million-event song (16 tracks of 125000 events, one part each) beside a
// std::stable_sort of the same events' time keys in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/playback_song.h"
#include "engine/engine.h"
#include "frame/host_values.h"
#include "host/linked_xtra.h"
#include "playback/play_queue.h"

namespace {

using host::Value;

constexpr int32_t kTracks = 16;
constexpr int64_t kEventsPerTrack = 125000;
constexpr int32_t kLengthTicks = 1'000'000;

struct Fixture {
    host::Host* host = nullptr;
    host::Xtra* xtra = nullptr;
    Value song;
    std::vector<int32_t> keys;  // the events' ticks in the order qxPlay reads them
};

Fixture& fixture() {
    static Fixture f = [] {
        setenv("QUILL_MIDI", "virtual", 1);
        setenv("QUILL_AUDIO", "null", 1);
        Fixture made;
        made.host = new host::Host;  // never deleted: the Xtra's own instance ends the process
        std::string error;
        made.xtra = made.host->loadLinked(host::linkedEntryPoints(), &error);
        if (made.xtra == nullptr) std::abort();
        const auto tracks =
            playback_bench::generateTracks(kTracks, kEventsPerTrack, kLengthTicks, 11);
        made.song = playback_bench::makeSong(*made.xtra, tracks);
        for (const auto& track : tracks) {
            for (const auto& e : track)
                made.keys.push_back(e.tick);
        }
        return made;
    }();
    return f;
}

void BM_QxPlay(benchmark::State& state) {
    Fixture& f = fixture();
    const Value start =
        Value::list({Value::integer(0), Value::integer(1), Value::integer(1), Value::integer(0)});
    for (auto _ : state) {
        engine::EngineLockGuard lock;  // the player task never sees the queue
        f.xtra->call("qxPlay", {f.song, start});
        state.PauseTiming();
        playback::playQueue().clear();
        engine::ownTransport().playState = engine::kIdle;
        state.ResumeTiming();
    }
    state.counters["events"] = static_cast<double>(f.keys.size());
}
BENCHMARK(BM_QxPlay)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StableSortOfTheKeys(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<int32_t> keys;
    for (auto _ : state) {
        state.PauseTiming();
        keys = f.keys;
        state.ResumeTiming();
        std::stable_sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_StableSortOfTheKeys)->Unit(benchmark::kMillisecond)->Iterations(5);

// The part of qxPlay that is the host's: every event read through the list and value services
// with the calls qxPlay makes (an element and four integers), on copies of the tracks.
void BM_ReadTheEventsThroughTheListServices(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<Value> tracks;
    for (int32_t n = 1; n <= kTracks; ++n) {
        tracks.push_back(f.xtra->call("qxGetTrack", {f.song, Value::integer(n)}).result);
    }
    const frame::HostValues lingo(f.host->valueService(), f.host->listService());
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Value& track : tracks) {
            const moa::LingoValue partList = track.toAbi();
            for (int32_t j = 1; j <= lingo.count(&partList); ++j) {
                frame::OwnedValue part = lingo.at(&partList, j);
                frame::OwnedValue events = lingo.at(part.get(), 2);
                const int32_t count = lingo.count(events.get());
                for (int32_t i = 1; i <= count; ++i) {
                    frame::OwnedValue event = lingo.at(events.get(), i);
                    sum += lingo.intAt(event.get(), 1) + lingo.intAt(event.get(), 2) +
                           lingo.intAt(event.get(), 3) + lingo.intAt(event.get(), 4);
                }
            }
            moa::LingoValue release = partList;
            f.host->valueService()->ReleaseValue(&release);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadTheEventsThroughTheListServices)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
