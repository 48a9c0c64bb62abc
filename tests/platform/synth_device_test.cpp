// The synthesizer's device sink, driven by a real audio callback: the library's JACK audio
// driver on the private server, so no sound hardware is needed.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/synth/render_probe.h"
#include "platform/synth/synth_graph.h"
#include "tests/platform/jack_server.h"
#include "tests/support/started_synth_graph.h"

namespace {

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

TEST(SynthDevice, TheDriverCallbackRendersEventsAtTheConstantLatency) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
    platform::synth::RenderProbe probe;
    platform::synth::installRenderProbe(&probe);
    platform::synth::SynthSettings settings;
    settings.soundFont = kSoundFont;
    settings.audio = "driver:jack";
    settings.sampleRate = 48000;
    std::unique_ptr<platform::synth::SynthGraph> graph;
    ASSERT_NO_FATAL_FAILURE(graph = testing_support::startedSynthGraph(settings));
    graph->midiEvent(0x90, 60, 100);
    graph->midiEvent(0x80, 60, 0);
    EXPECT_TRUE(jack_test::eventually([&] { return probe.events().size() == 2; }))
        << "the driver's callback never rendered the events";
    EXPECT_EQ(graph->stop(), 0);
    // Stopped, the callback renders nothing: the event waits for the next start.
    graph->midiEvent(0x90, 62, 100);
    jack_test::eventually([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(probe.events().size(), 2u);
    ASSERT_EQ(graph->start(), 0);
    EXPECT_TRUE(jack_test::eventually([&] { return probe.events().size() == 3; }));
    graph->dispose();
    platform::synth::installRenderProbe(nullptr);

    const auto events = probe.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[1].status, 0x80);
    EXPECT_EQ(events[2].data1, 62);
    EXPECT_LE(events[0].renderedFrame, events[1].renderedFrame);
}

// From each event's send time to the time of the frame it sounds at, in frames at 48 kHz.
std::vector<double> latenciesFrom(const std::vector<platform::synth::RenderedEvent>& events,
                                  size_t first) {
    std::vector<double> frames;
    for (size_t i = first; i < events.size(); ++i)
        frames.push_back(
            (static_cast<double>(events[i].soundNs) - static_cast<double>(events[i].sendNs)) *
            48000.0 / 1e9);
    return frames;
}

TEST(SynthDevice, OnJackTheLatencyFollowsAPeriodChangedWhilePlaying) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    const std::string restore = shared ? shared : "";
    {
        jack_test::JackServer server;  // a server of its own, since its period changes
        ASSERT_TRUE(server.running()) << server.why();
        jack_test::TestClient changer("quill-test-period");
        ASSERT_TRUE(changer.ready());
        platform::synth::RenderProbe probe;
        platform::synth::installRenderProbe(&probe);
        platform::synth::SynthSettings settings;
        settings.soundFont = kSoundFont;
        settings.audio = "driver:jack";
        std::unique_ptr<platform::synth::SynthGraph> graph;
        ASSERT_NO_FATAL_FAILURE(graph = testing_support::startedSynthGraph(settings));
        // Longer than the 256 the server started with, then shorter than that one.
        for (const jack_nframes_t period : {1024u, 512u}) {
            ASSERT_EQ(jack_set_buffer_size(changer.get(), period), 0);
            ASSERT_TRUE(jack_test::eventually(
                [&] { return jack_get_buffer_size(changer.get()) == period; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const size_t first = probe.events().size();
            // Notes at every phase of the period: 3 ms apart does not divide it.
            for (int note = 0; note < 60; ++note) {
                graph->midiEvent(note % 2 == 0 ? 0x90 : 0x80, 60, 100);
                std::this_thread::sleep_for(std::chrono::microseconds(3100));
            }
            ASSERT_TRUE(jack_test::eventually([&] { return probe.events().size() == first + 60; }));
            std::vector<double> latency = latenciesFrom(probe.events(), first);
            std::sort(latency.begin(), latency.end());
            // One period from the send to the sound, on the synthesizer's 64-frame grid; cycles
            // late on a busy machine (the server runs without real-time scheduling) may push
            // some further.
            const double grid = 64;
            const auto within = std::count_if(latency.begin(), latency.end(), [&](double f) {
                return f >= period - grid / 2 - 2 && f <= period + grid / 2 + 2;
            });
            EXPECT_NEAR(latency[latency.size() / 2], period, grid / 2 + 2)
                << "period " << period << ": the median latency";
            EXPECT_GE(within, 45) << "period " << period << ": latencies from " << latency.front()
                                  << " to " << latency.back() << " frames";
        }
        graph->dispose();
        platform::synth::installRenderProbe(nullptr);
    }
    if (!restore.empty()) setenv("JACK_DEFAULT_SERVER", restore.c_str(), 1);
}

TEST(SynthDevice, ADriverThatCannotOpenFailsInitialisationWithTheReason) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    platform::synth::SynthSettings settings;
    settings.soundFont = kSoundFont;
    settings.audio = "driver:nosuchdriver";
    auto graph = platform::synth::createSynthGraph(settings);
    const int32_t built = graph->build();
    if (built == 0) {
        EXPECT_NE(graph->initialize(), 0);
    }
    EXPECT_NE(graph->lastError().find("nosuchdriver"), std::string::npos) << graph->lastError();
    graph->dispose();
}

}  // namespace
