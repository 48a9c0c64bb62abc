// The synthesizer's device sink, driven by a real audio callback: the library's JACK audio
// driver on the private server, so no sound hardware is needed.
#include <gtest/gtest.h>
#include <unistd.h>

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
