// Playback in real time through the player task to a virtual destination: order and content,
// with generous time bounds (accuracy is measured by the benchmarks).
#include <algorithm>

#include "tests/playback/transport_fixture.h"

namespace transport_test {
namespace {

class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        engine();
        call("qxSetMetronome", {Value::integer(0)});
        clearReceived();
    }
    void TearDown() override {
        for (const Value& song : songs_)
            stopAndWait(song);
    }
    Value song(int32_t tracks) {
        songs_.push_back(newSong(tracks));
        return songs_.back();
    }
    static int32_t tick(const Value& song) { return call("qxGetTick", {song}).result.asInt(); }
    static int32_t state() { return call("qxGetState", {}).result.asInt(); }
    // A sleep only ever ends late, so the position may run ahead of the time slept by a lot but
    // behind it by no more than the detection of the start.
    static void expectTickAbout(const Value& song, int32_t expected) {
        const int32_t t = tick(song);
        EXPECT_GE(t, expected - 60);
        EXPECT_LE(t, expected + 300);
    }

  private:
    std::vector<Value> songs_;
};

// Milliseconds between two received messages.
double spacingMs(const Message& a, const Message& b) {
    return (static_cast<double>(b.timeUs) - static_cast<double>(a.timeUs)) / 1000.0;
}

TEST_F(Transport, PlaysInOrderAtTheTempoThenStopsWithNotesOff) {
    Value s = song(2);
    addPart(s, 1, "[0, 1, 1, 0]",
            "[[0, 144, 60, 100, 0], [480, 128, 60, 0, 0], [480, 144, 62, 100, 0], "
            "[960, 128, 62, 0, 0]]");
    addPart(s, 2, "[0, 1, 1, 0]", "[[480, 145, 50, 100, 0], [960, 129, 50, 0, 0]]");
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    EXPECT_EQ(state(), 1);
    ASSERT_TRUE(eventually([] { return playState() == engine::kIdle; }));
    EXPECT_EQ(state(), 0);
    const std::vector<Message> notes = noteOns();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].data1(), 60);
    EXPECT_EQ(notes[1].data1(), 62);  // equal times: track 1 before track 2
    EXPECT_EQ(notes[2].data1(), 50);
    EXPECT_NEAR(spacingMs(notes[0], notes[1]), 500.0, 150.0);
    EXPECT_LT(spacingMs(notes[1], notes[2]), 50.0);
    // The end of the queue: every channel silenced after the last event.
    const std::vector<Message> all = received();
    const auto lastNoteOff = std::find_if(
        all.rbegin(), all.rend(), [](const Message& m) { return (m.status() & 0xF0) == 0x80; });
    ASSERT_NE(lastNoteOff, all.rend());
    EXPECT_EQ(
        std::count_if(all.rbegin(), lastNoteOff, [](const Message& m) { return m.data1() == 123; }),
        16);
}

TEST_F(Transport, StopWhileStartingIsIgnoredAndStopWhilePlayingSilences) {
    Value s = song(1);
    addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0], [9600, 128, 60, 0, 0]]");
    {
        engine::EngineLockGuard lock;  // the player cannot pick the queue up yet
        call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
        EXPECT_TRUE(call("qxStop", {s}).result.isVoid());
        EXPECT_EQ(engine::instance().transport.playState, engine::kStarting);
    }
    ASSERT_TRUE(eventually([] { return noteOns().size() == 1; }));
    clearReceived();
    EXPECT_EQ(call("qxStop", {s}).result.literal(), "0");
    EXPECT_EQ(state(), 0);  // Stopping
    ASSERT_TRUE(eventually([] { return playState() == engine::kIdle; }));
    EXPECT_EQ(countMessages(0xB0, 123), 1);
    EXPECT_EQ(countMessages(0xBF, 123), 1);
    EXPECT_TRUE(noteOns().empty());
    EXPECT_TRUE(call("qxStop", {s}).result.isVoid());  // not playing any more
}

TEST_F(Transport, GetTickFollowsThePlayPosition) {
    Value s = song(1);
    addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0], [19200, 128, 60, 0, 0]]");
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return noteOns().size() == 1; }));
    pause(1000);
    expectTickAbout(s, 960);
    call("qxStop", {s});
    ASSERT_TRUE(eventually([] { return playState() == engine::kIdle; }));
    EXPECT_EQ(tick(s), 0);  // not playing: the start tick of the last qxPlay

    // Started a bar in, a pre-roll of one bar: the position runs from 1920 up to 3840 and on.
    call("qxPlay", {s, lingo("[2, 1, 1, 0]"), lingo("[1, 1, 1, 0]"), Value::integer(1)});
    ASSERT_TRUE(eventually([] { return playState() == engine::kPlaying; }));
    pause(500);
    expectTickAbout(s, 1920 + 480);
    pause(2000);
    expectTickAbout(s, 3840 + 480);
}

TEST_F(Transport, LoopPassesRepeatWithNotesOffAndTheTickStaysInTheLoop) {
    Value s = song(1);
    // One bar of 4/4 from [1, 1, 1, 0] (1920) to [2, 1, 1, 0] (3840): 2 seconds a pass.
    addPart(s, 1, "[1, 1, 1, 0]",
            "[[0, 144, 60, 100, 0], [480, 128, 60, 0, 0], [960, 144, 62, 100, 0], "
            "[1920, 144, 64, 100, 0]]");
    call("qxSetLocatorL", {s, lingo("[1, 1, 1, 0]")});
    call("qxSetLocatorR", {s, lingo("[2, 1, 1, 0]")});
    call("qxSetLoopState", {s, Value::integer(-1)});
    call("qxPlay", {s, lingo("[1, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return playState() == engine::kPlaying; }));
    int32_t lowest = 1 << 30;
    int32_t highest = -1;
    for (int i = 0; i < 45; ++i) {
        const int32_t t = tick(s);
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);
        pause(100);
    }
    EXPECT_GE(lowest, 1920);
    EXPECT_LT(highest, 3840);
    EXPECT_GT(highest, 3000);
    EXPECT_EQ(state(), 1);  // a loop never ends by itself

    // Pass after pass: 60 and 62 with the velocity-1 note and the marker at the turn, silenced.
    std::vector<int> sequence;
    for (const Message& m : received()) {
        if ((m.status() & 0xF0) == 0x90) sequence.push_back(m.data1() * 1000 + m.data2());
        if (m.status() == 0xB0 && m.data1() == 123) sequence.push_back(-1);
    }
    const std::vector<int> pass = {60100, 62100, 64001, 1001, -1};
    ASSERT_GE(sequence.size(), 2 * pass.size());
    for (size_t i = 0; i < 2 * pass.size(); ++i)
        EXPECT_EQ(sequence[i], pass[i % pass.size()]);
}

TEST_F(Transport, MutedTrackThreeLosesItsNotesOnlyAndUnmutingActsAtOnce) {
    Value s = song(3);
    addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 40, 100, 0], [1920, 144, 41, 100, 0]]");
    addPart(s, 3, "[0, 1, 1, 0]",
            "[[0, 146, 60, 100, 0], [10, 178, 10, 64, 0], [480, 130, 60, 0, 0], "
            "[1440, 146, 61, 100, 0], [1920, 130, 61, 0, 0]]");
    call("qxSetTrackMute", {s, Value::integer(3), Value::integer(1)});
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return countMessages(0xB2, 10) == 1; }));
    pause(600);
    EXPECT_EQ(countMessages(0x92, 60), 0);
    EXPECT_EQ(countMessages(0x82, 60), 0);
    EXPECT_EQ(call("qxSetTrackMute", {s, Value::integer(3), Value::integer(0)}).code, 0);
    ASSERT_TRUE(eventually([] { return playState() == engine::kIdle; }));
    EXPECT_EQ(countMessages(0x92, 61), 1);
    EXPECT_EQ(countMessages(0x82, 61), 1);
    EXPECT_EQ(countMessages(0x90, 41), 1);
}

TEST_F(Transport, TrackVolumeWhilePlayingIsSentAtOnce) {
    Value s = song(2);
    addPart(s, 2, "[0, 1, 1, 0]", "[[0, 145, 60, 100, 0], [4800, 129, 60, 0, 0]]");
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return noteOns().size() == 1; }));
    clearReceived();
    call("qxSetTrackVolume", {s, Value::integer(2), Value::integer(33)});
    const std::vector<Message> got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xB1, 7, 33}));
}

TEST_F(Transport, ATempoChangeWhilePlayingIsHeardAtOnce) {
    Value s = song(1);
    std::string events = "[";
    for (int i = 0; i < 8; ++i) {
        events += (i ? ", [" : "[") + std::to_string(i * 480) + ", 144, " + std::to_string(60 + i) +
                  ", 100, 0]";
    }
    addPart(s, 1, "[0, 1, 1, 0]", (events + "]").c_str());
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return noteOns().size() == 2; }));
    pause(100);
    call("qxSetTempo", {s, Value::integer(60)});  // half as fast from here on
    ASSERT_TRUE(eventually([] { return noteOns().size() == 4; }));
    const std::vector<Message> notes = noteOns();
    EXPECT_NEAR(spacingMs(notes[0], notes[1]), 500.0, 150.0);
    EXPECT_NEAR(spacingMs(notes[2], notes[3]), 1000.0, 200.0);
}

// A tempo too fast for the millisecond clock makes a pass of the loop take no time: that pass is
// played once and the loop ends, where it used to replay over a million messages per 100 ms
// and run the position into the end of the tick range, where it stayed whatever tempo came next.
TEST_F(Transport, ALoopAtTheHighestTempoEndsAndTheNextPlayRunsAtItsTempo) {
    Value s = song(1);
    addPart(s, 1, "[0, 1, 1, 0]",
            "[[0, 144, 60, 100, 0], [480, 144, 62, 100, 0], [960, 144, 64, 100, 0]]");
    call("qxSetLocatorL", {s, lingo("[0, 1, 1, 0]")});
    call("qxSetLocatorR", {s, lingo("[1, 1, 1, 0]")});
    call("qxSetLoopState", {s, Value::integer(1)});
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return noteOns().size() == 2; }));
    call("qxSetTempo", {s, Value::integer(2147483647)});
    EXPECT_TRUE(eventually([] { return state() == 0; }));
    pause(300);
    EXPECT_LT(received().size(), 400u);  // the rest of a pass, one more, and the notes-off
    call("qxSetTempo", {s, Value::integer(120)});
    EXPECT_EQ(tick(s), 0);  // not playing: the start of the last play

    clearReceived();
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    pause(1200);
    EXPECT_EQ(state(), 1);
    expectTickAbout(s, 1152);         // 1.2 s at 120 bpm
    EXPECT_EQ(noteOns().size(), 3u);  // 60, 62 and 64; the turn comes at 2 s
}

TEST_F(Transport, PanicSilencesOnceAndPlaybackGoesOn) {
    Value s = song(1);
    addPart(s, 1, "[0, 1, 1, 0]",
            "[[0, 144, 60, 100, 0], [480, 144, 61, 100, 0], [960, 144, 62, 100, 0]]");
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return noteOns().size() == 1; }));
    EXPECT_EQ(call("qxPanic", {}).result.literal(), "0");
    EXPECT_EQ(countMessages(0xB0, 123), 1);
    EXPECT_EQ(state(), 1);
    ASSERT_TRUE(eventually([] { return noteOns().size() == 3; }));
}

TEST_F(Transport, MetronomeSettingsKeepTheirRanges) {
    struct Case {
        const char* method;
        int32_t engine::Metronome::*field;
        int32_t good;
        std::vector<int32_t> bad;
    };
    const std::vector<Case> cases = {
        {"qxSetMetronomeChan", &engine::Metronome::channel, 16, {0, 17, -1}},
        {"qxSetMetronomeNote", &engine::Metronome::note, 0, {128, -1}},
        {"qxSetMetronomeVelocity", &engine::Metronome::velocity, 127, {128, -1}},
        {"qxSetMetronome", &engine::Metronome::mode, 1, {3, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.method, {Value::integer(c.good)}).result.literal(), "0") << c.method;
        for (int32_t v : c.bad) {
            EXPECT_EQ(call(c.method, {Value::integer(v)}).result.literal(), "0") << c.method;
        }
        engine::EngineLockGuard lock;
        EXPECT_EQ(engine::instance().metronome.*c.field, c.good) << c.method;
    }
    call("qxSetMetronomeChan", {Value::integer(10)});
    call("qxSetMetronomeNote", {Value::integer(60)});
    call("qxSetMetronomeVelocity", {Value::integer(100)});
}

TEST_F(Transport, MetronomeClicksInModeTwoOnly) {
    Value s = song(1);
    addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0], [1200, 128, 60, 0, 0]]");
    for (int32_t mode : {0, 1, 2}) {
        clearReceived();
        call("qxSetMetronome", {Value::integer(mode)});
        call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
        ASSERT_TRUE(eventually([] { return playState() == engine::kIdle; }));
        // Beats 0, 480 and 960 fall inside the 1200 ticks.
        EXPECT_EQ(countMessages(0x99, 60), mode == 2 ? 3 : 0) << mode;
    }
}

TEST_F(Transport, OpeningAFileIntoThePlayingSongStopsIt) {
    Value s = song(1);
    addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0], [9600, 128, 60, 0, 0]]");
    call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return noteOns().size() == 1; }));
    call("qxOpenSMF", {s, Value::string(testing_support::sharedMidi("c-major-scale-f0-96.mid"))});
    ASSERT_TRUE(eventually([] { return playState() == engine::kIdle; }));
    EXPECT_EQ(state(), 0);
}

}  // namespace
}  // namespace transport_test
