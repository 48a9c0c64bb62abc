// Soak: a dense song loops through the internal synthesizer (null audio sink) while a virtual
// keyboard plays notes into the engine, the notifier calls a handler that reads them, and the
// main thread polls the play position and toggles a mute. Prints resident memory, live host
// values and CPU time once per interval, and at the end whether memory stayed flat.
//
// soak [MINUTES [SECONDS_PER_INTERVAL]]   (defaults 10 and 60; the first interval is the warm-up)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback_song.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"
#include "platform/midi/virtual/virtual_midi.h"

namespace {

using host::Value;
namespace vm = platform::midi::virtual_midi;

// Growth of resident memory after the warm-up interval that still counts as flat.
constexpr int64_t kFlatBoundKb = 300;

int64_t residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

Value position(int32_t bar) {
    return Value::list(
        {Value::integer(bar), Value::integer(1), Value::integer(1), Value::integer(0)});
}

}  // namespace

int main(int argc, char** argv) {
    const int intervals = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int secondsPerInterval = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    if (getenv("QUILL_SOUNDFONT") == nullptr)
        setenv("QUILL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    // No destination: everything goes to the synthesizer, so no record of what was sent grows.
    const platform::midi::Endpoint keyboard = vm::createSource("Soak Keyboard");

    auto* hostApp = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = hostApp->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) {
        std::fprintf(stderr, "soak: loading the sequencer: %s\n", error.c_str());
        return 2;
    }
    const Value outputs = xtra->call("qxGetOutputList", {}).result;
    if (outputs.count() < 1) {
        std::fprintf(stderr, "soak: no internal synthesizer (QUILL_SOUNDFONT?)\n");
        return 2;
    }

    // Eight bars at 120 bpm, 16 tracks, about 1600 events a second.
    constexpr int32_t kBars = 8;
    const auto tracks = playback_bench::generateTracks(16, 800, kBars * 1920, 11);
    Value song = playback_bench::makeSong(*xtra, tracks);
    xtra->call("qxSetLocatorL", {song, position(0)});
    xtra->call("qxSetLocatorR", {song, position(kBars)});
    xtra->call("qxSetLoopState", {song, Value::integer(1)});
    xtra->call("qxSetMetronome", {Value::integer(2)});
    xtra->call("qxSetMIDIThruState", {Value::integer(1)});

    std::atomic<int64_t> handlerCalls{0};
    std::atomic<int64_t> notesRead{0};
    hostApp->setHandler("qxMIDIInWaiting", [&](const std::vector<Value>&) {
        handlerCalls.fetch_add(1, std::memory_order_relaxed);
        for (Value entry = xtra->call("qxGetMIDIIn", {}).result; entry.kind() == moa::kKindList;
             entry = xtra->call("qxGetMIDIIn", {}).result) {
            notesRead.fetch_add(1, std::memory_order_relaxed);
        }
        return Value();
    });
    xtra->call("qxSendInputWaiting", {Value::integer(1)});
    xtra->call("qxPlay", {song, position(0)});

    // The keyboard: a note every 50 ms, each released 25 ms later.
    std::atomic<bool> quit{false};
    std::atomic<int64_t> notesInjected{0};
    std::thread player([&] {
        for (int32_t i = 0; !quit.load(); ++i) {
            const auto note = static_cast<uint8_t>(48 + i % 24);
            vm::inject(keyboard, {0x90, note, 90}, nowNs());
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            vm::inject(keyboard, {0x80, note, 0}, nowNs());
            notesInjected.fetch_add(2, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });

    std::printf("soak: %d intervals of %d s; looping %zu tracks, input every 50 ms\n", intervals,
                secondsPerInterval, tracks.size());
    std::printf("%8s %10s %12s %10s %10s %12s %10s\n", "minute", "rss_kb", "live_values", "cpu_s",
                "handler", "notes_read", "injected");
    std::vector<int64_t> rss;
    const auto start = std::chrono::steady_clock::now();
    int64_t polls = 0;
    bool playing = true;
    for (int interval = 1; interval <= intervals; ++interval) {
        const auto end = start + std::chrono::seconds(secondsPerInterval * interval);
        while (std::chrono::steady_clock::now() < end) {
            xtra->call("qxGetTick", {song});
            if (xtra->call("qxGetState", {}).result.asInt() != 1) playing = false;
            if (++polls % 50 == 0)
                xtra->call("qxSetTrackMute",
                           {song, Value::integer(3),
                            Value::integer(static_cast<int32_t>(polls / 50 % 2))});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        rss.push_back(residentKb());
        std::printf(
            "%8d %10lld %12lld %10.1f %10lld %12lld %10lld\n", interval,
            static_cast<long long>(rss.back()), static_cast<long long>(Value::liveHeapValues()),
            cpuSeconds(), static_cast<long long>(handlerCalls.load()),
            static_cast<long long>(notesRead.load()), static_cast<long long>(notesInjected.load()));
        std::fflush(stdout);
    }
    quit.store(true);
    player.join();

    const auto shutdownStart = std::chrono::steady_clock::now();
    xtra->call("vnmShutDown", {});
    const double shutdownMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shutdownStart)
            .count();

    const int64_t growth = rss.back() - rss.front();
    const bool flat = intervals < 2 || growth <= kFlatBoundKb;
    // The last few notes may still wait when the keyboard stops.
    const bool readAll = notesRead.load() > 0 && notesRead.load() + 16 >= notesInjected.load();
    std::printf(
        "soak: rss after interval 1 %lld kB, at the end %lld kB, growth %lld kB (bound %lld)"
        "; shutdown %.1f ms\n",
        static_cast<long long>(rss.front()), static_cast<long long>(rss.back()),
        static_cast<long long>(growth), static_cast<long long>(kFlatBoundKb), shutdownMs);
    std::printf("soak: memory %s; playback %s; input %s\n", flat ? "stayed flat" : "GREW",
                playing ? "looped throughout" : "STOPPED", readAll ? "all read" : "NOT all read");
    std::fflush(stdout);
    std::_Exit(flat && playing && readAll ? 0 : 1);
}
