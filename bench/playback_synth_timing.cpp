// Timing of playback into the internal synthesizer with the null sink: the dense generated song
// of playback_timing, each event's rendered position read from the synthesizer's render probe.
// Prints the spread of (rendered time - send time) and of (rendered frame - intended frame)
// over all events, and the lateness of the sends and of the rendered sound against the engine's
// whole-millisecond schedule and against the song's exact times. Fails (status 1) when an event
// is lost or different.
//
//   playback_synth_timing [seconds]     (default 30)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback_song.h"
#include "bench/timing_statistics.h"
#include "engine/engine.h"
#include "host/linked_xtra.h"
#include "platform/synth/render_probe.h"
#include "timebase/tempo_map.h"

namespace {

using host::Value;

using timing_statistics::printSpread;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    if (getenv("QUILL_SOUNDFONT") == nullptr) {
        setenv("QUILL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    }
    static platform::synth::RenderProbe probe(2100 * static_cast<size_t>(seconds) + 4096);
    platform::synth::installRenderProbe(&probe);
    auto* app = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = app->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) return 1;
    xtra->call("qxSetOutput", {Value::integer(1)});  // the internal synthesizer

    constexpr int32_t kTracks = 16;
    const auto tracks =
        playback_bench::generateTracks(kTracks, 2000LL * seconds / kTracks, seconds * 960, 7);
    Value song = playback_bench::makeSong(*xtra, tracks);
    const std::vector<playback_bench::SongEvent> expected = playback_bench::inSendingOrder(tracks);

    const size_t before = probe.events().size();
    const playback_bench::DueTimes due = playback_bench::playFromStart(*xtra, song, expected);
    playback_bench::waitForTheEnd(seconds, 300);  // and the last block renders

    const platform::synth::RenderTiming timing =
        platform::synth::renderTiming(platform::synth::settingsFromEnvironment());
    const double msPerFrame = 1000.0 / timing.sampleRate;
    std::vector<double> sendLate, sendLateExact, soundMinusExact, soundMinusSend,
        renderedMinusIntended;
    size_t index = 0;
    size_t mismatches = 0;
    const std::vector<platform::synth::RenderedEvent> rendered = probe.events();
    for (size_t i = before; i < rendered.size() && index < expected.size(); ++i) {
        const auto& r = rendered[i];
        if ((r.status & 0xE0) != 0x80) continue;  // notes only
        const auto& e = expected[index];
        // The device layer scales velocities by the output volume; compare the note itself.
        if (r.status != e.status || r.data1 != e.data1) ++mismatches;
        sendLate.push_back(static_cast<double>(r.sendNs) / 1e6 - due.engineMs[index]);
        sendLateExact.push_back(static_cast<double>(r.sendNs) / 1e6 - due.exactMs[index]);
        soundMinusExact.push_back(static_cast<double>(r.soundNs) / 1e6 - due.exactMs[index]);
        soundMinusSend.push_back((static_cast<double>(r.soundNs) - static_cast<double>(r.sendNs)) /
                                 1e6);
        renderedMinusIntended.push_back(
            (static_cast<double>(r.renderedFrame) - static_cast<double>(r.intendedFrame)) *
            msPerFrame);
        ++index;
    }
    std::printf("events %zu rendered %zu different %zu dropped by the probe %llu\n",
                expected.size(), index, mismatches,
                static_cast<unsigned long long>(probe.dropped()));
    std::printf("render timeline: %d Hz, latency %d frames, grid %d frames\n", timing.sampleRate,
                timing.latencyFrames, timing.gridFrames);
    printSpread("send - due (engine schedule)", sendLate);
    printSpread("send - due (exact)", sendLateExact);
    printSpread("rendered time - due (exact)", soundMinusExact);
    printSpread("rendered time - send time", soundMinusSend);
    printSpread("rendered frame - intended frame", renderedMinusIntended);
    const bool whole = index == expected.size() && mismatches == 0 && probe.dropped() == 0;
    if (!whole) std::printf("FAILED: events lost or different\n");
    std::fflush(stdout);
    _exit(whole ? 0 : 1);
}
