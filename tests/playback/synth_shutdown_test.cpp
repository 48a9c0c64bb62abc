// The shutdown's notes-off reach the internal synthesizer: they are rendered before its sink
// closes, even when the shutdown follows the last note at once. An engine of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/value.h"
#include "platform/synth/render_probe.h"
#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

TEST(SynthShutdown, TheNotesOffAreRenderedBeforeTheSinkCloses) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    static platform::synth::RenderProbe probe;
    platform::synth::installRenderProbe(&probe);
    Engine& engine = engineWith([] { setEngineEnvironment(); });
    engine.xtra->call("qxSetOutput", {Value::integer(1)});  // the internal synthesizer
    ASSERT_EQ(engine.xtra->call("qxGetOutputList", {}).result.at(1).asString(),
              "Internal Synthesizer");
    engine.xtra->call("qxSendMIDI", {lingo("[144, 60, 100]")});
    EXPECT_EQ(engine.xtra->call("vnmShutDown", {}).result.literal(), "0");
    platform::synth::installRenderProbe(nullptr);

    // After the note (what the engine sent when it opened may come before it): its own note-off,
    // then the 32 messages.
    const auto events = probe.events();
    size_t note = 0;
    while (note < events.size() && !(events[note].status == 0x90 && events[note].data1 == 60))
        ++note;
    ASSERT_LT(note, events.size()) << "the note was never rendered";
    ASSERT_EQ(events.size() - note - 1, 33u);
    EXPECT_EQ(events[note + 1].status, 0x80);
    EXPECT_EQ(events[note + 1].data1, 60);
    for (size_t i = 0; i < 32; ++i) {
        const auto& e = events[note + 2 + i];
        EXPECT_EQ(e.status, 0xB0 | (i / 2)) << i;
        EXPECT_EQ(e.data1, i % 2 == 0 ? 123 : 121) << i;
    }
}

}  // namespace
}  // namespace live_test
