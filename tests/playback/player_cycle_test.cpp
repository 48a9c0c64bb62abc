// The player's cycle driven with explicit times: exactly what goes out at which millisecond.
// The engine is never started here, so the cycle runs on the test's thread alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "playback/play_queue.h"
#include "playback/player_task.h"
#include "tests/support/fresh_engine.h"
#include "timebase/play_position.h"
#include "timebase/tempo_map.h"

namespace {

using playback::PlayerCycle;

struct Sent {
    uint32_t ms;
    int32_t status;  // -1: all notes off
    int32_t data1;
    int32_t data2;
    bool skipNotes;
};

class RecordingOutput : public playback::PlayerOutput {
  public:
    void send(int32_t status, int32_t data1, int32_t data2, bool skipNotes) override {
        sent.push_back({now, status, data1, data2, skipNotes});
    }
    void allNotesOff() override { sent.push_back({now, -1, 0, 0, false}); }

    std::vector<Sent> notes() const {  // note-ons only
        std::vector<Sent> result;
        for (const Sent& s : sent) {
            if ((s.status & 0xF0) == 0x90) result.push_back(s);
        }
        return result;
    }

    uint32_t now = 0;
    std::vector<Sent> sent;
};

class PlayerCycleTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::freshEngine(); }
    void TearDown() override { SetUp(); }

    static void queue(int32_t time, int32_t status, int32_t data1, int32_t data2, int32_t track) {
        playback::playQueue().insertByTime({time, status, data1, data2, track});
    }
    static void startPlaying() { engine::ownTransport().playState = engine::kStarting; }

    // Runs cycles from `from` until `until` (exclusive), each at the time the previous one asked
    // for, and returns the cycle times.
    std::vector<uint32_t> runCycles(uint32_t from, uint32_t until) {
        std::vector<uint32_t> times;
        uint32_t now = from;
        while (static_cast<int32_t>(now - until) < 0) {
            times.push_back(now);
            output.now = now;
            const playback::CycleResult result = cycle.run(now);
            EXPECT_FALSE(result.engineStopped);
            EXPECT_GT(static_cast<int32_t>(result.wakeMs - now), 0);
            EXPECT_LE(static_cast<int32_t>(result.wakeMs - now), 3);
            now = result.wakeMs;
        }
        return times;
    }

    RecordingOutput output;
    PlayerCycle cycle{output};
};

TEST_F(PlayerCycleTest, StartsThreeMillisecondsLaterAndSendsEachEventOnItsMillisecond) {
    queue(0, 0x90, 60, 100, 1);
    queue(0, 0x91, 62, 90, 2);
    queue(480, 0x80, 60, 0, 1);  // 500 ms in: off the 3 ms grid of the cycles
    queue(481, 0xB0, 7, 99, 1);  // 501 ms
    startPlaying();
    runCycles(1000, 1001);
    EXPECT_EQ(engine::instance().transport.playState, engine::kPlaying);
    EXPECT_EQ(engine::instance().transport.songZeroMs, 1003u);
    EXPECT_EQ(cycle.playStartMs(), 1003u);
    EXPECT_TRUE(output.sent.empty());

    runCycles(1001, 1510);
    ASSERT_EQ(output.sent.size(), 5u);
    EXPECT_EQ(output.sent[0].ms, 1003u);
    EXPECT_EQ(output.sent[0].status, 0x90);
    EXPECT_EQ(output.sent[1].ms, 1003u);
    EXPECT_EQ(output.sent[1].status, 0x91);
    EXPECT_EQ(output.sent[2].ms, 1503u);
    EXPECT_EQ(output.sent[2].status, 0x80);
    EXPECT_EQ(output.sent[3].ms, 1504u);
    EXPECT_EQ(output.sent[3].data2, 99);
    // The empty queue stops the transport; the next cycle silences and goes idle.
    EXPECT_EQ(output.sent[4].status, -1);
    EXPECT_EQ(output.sent[4].ms, 1507u);
    EXPECT_EQ(engine::instance().transport.playState, engine::kIdle);
}

TEST_F(PlayerCycleTest, EmptyQueueStopsWithNotesOffOnTheNextCycle) {
    queue(0, 0x90, 60, 100, 1);
    startPlaying();
    runCycles(0, 4);  // start at 0, the event at 3
    EXPECT_EQ(engine::instance().transport.playState, engine::kStopping);
    runCycles(4, 10);
    EXPECT_EQ(engine::instance().transport.playState, engine::kIdle);
    EXPECT_EQ(engine::instance().transport.songZeroMs, 0u);
    EXPECT_EQ(playback::playQueue().head(), nullptr);
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(output.sent[1].status, -1);
    EXPECT_EQ(output.sent[1].ms, 4u);
}

TEST_F(PlayerCycleTest, StoppingClearsTheRestOfTheQueue) {
    queue(0, 0x90, 60, 100, 1);
    queue(4800, 0x80, 60, 0, 1);
    startPlaying();
    runCycles(0, 20);
    engine::ownTransport().playState = engine::kStopping;  // what qxStop does
    runCycles(20, 6000);
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(output.sent[1].status, -1);
    EXPECT_EQ(playback::playQueue().head(), nullptr);
    EXPECT_EQ(engine::instance().transport.playState, engine::kIdle);
}

TEST_F(PlayerCycleTest, IdleCyclesSendNothingAndKeepTheCycleLength) {
    const std::vector<uint32_t> times = runCycles(0, 30);
    EXPECT_EQ(times.size(), 10u);
    EXPECT_TRUE(output.sent.empty());
}

TEST_F(PlayerCycleTest, MutedTracksLoseTheirNotesAtTheMomentOfSending) {
    queue(0, 0x92, 60, 100, 3);
    queue(0, 0xB2, 7, 80, 3);
    queue(0, 0x90, 61, 100, 33);  // beyond the mask: never muted
    queue(480, 0x92, 64, 100, 3);
    engine::ownTransport().mutedTrackMask = 0xFFFFFFFFu;
    startPlaying();
    runCycles(0, 100);
    // The note is dropped here; the controller goes out.
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(output.sent[0].status, 0xB2);
    EXPECT_EQ(output.sent[1].data1, 61);
    engine::ownTransport().mutedTrackMask = 0;  // unmuted while playing
    runCycles(100, 600);
    ASSERT_EQ(output.sent.size(), 4u);  // and the notes-off of the stop
    EXPECT_EQ(output.sent[2].data1, 64);
    EXPECT_FALSE(output.sent[2].skipNotes);
}

// A mute while notes sound: the muted track's notes that sound end, the notes it would start
// are dropped, and so are the note-offs of those; the same key of another track sounds on.
TEST_F(PlayerCycleTest, AMuteEndsTheTracksSoundingNotesAndNoOtherTracksNotes) {
    struct Event {
        int32_t tick;
        int32_t status;
        int32_t key;
        int32_t velocity;
        int32_t track;
        bool sent;
        const char* why;
    };
    // Track 1 is muted from 100 ms to 1300 ms (120 bpm: 480 ticks are 500 ms).
    const Event events[] = {
        {0, 0x90, 60, 100, 1, true, "sounds before the mute"},
        {0, 0x90, 62, 100, 1, true, "sounds before the mute"},
        {240, 0x90, 60, 100, 2, true, "another track, same key"},
        {240, 0x90, 64, 100, 1, false, "muted: not started"},
        {480, 0x80, 60, 0, 1, true, "ends the muted track's sounding note"},
        {480, 0x90, 62, 0, 1, true, "a note-on of velocity 0 ends one too"},
        {720, 0x90, 64, 100, 2, true, "another track, the key whose note-on was dropped"},
        {960, 0x80, 64, 0, 1, false, "its note-on was dropped: track 2's key sounds on"},
        {960, 0x80, 60, 0, 1, false, "the sounding note ended already"},
        {1200, 0x80, 60, 0, 2, true, "track 2's own"},
        {1200, 0x80, 64, 0, 2, true, "track 2's own"},
        {1440, 0x80, 66, 0, 1, true, "unmuted: a note-off of no known note goes out"},
    };
    for (const Event& e : events)
        queue(e.tick, e.status, e.key, e.velocity, e.track);
    startPlaying();
    runCycles(0, 100);
    engine::ownTransport().mutedTrackMask = 1u;
    runCycles(100, 1300);
    engine::ownTransport().mutedTrackMask = 0;
    runCycles(1300, 2000);

    std::vector<Sent> expected;
    for (const Event& e : events)
        if (e.sent) expected.push_back({0, e.status, e.key, e.velocity, false});
    std::vector<Sent> notes;
    for (const Sent& s : output.sent)
        if (s.status >= 0) notes.push_back(s);
    ASSERT_EQ(notes.size(), expected.size());
    size_t n = 0;
    for (const Event& e : events) {
        if (!e.sent) continue;
        SCOPED_TRACE(std::to_string(e.tick) + " " + e.why);
        EXPECT_EQ(notes[n].status, e.status);
        EXPECT_EQ(notes[n].data1, e.key);
        EXPECT_EQ(notes[n].data2, e.velocity);
        ++n;
    }
}

TEST_F(PlayerCycleTest, NodesAboveChannelMessagesAreNotSent) {
    queue(0, 0xF0, 1, 2, 1);
    queue(0, 0xFF, 1, 2, 1);
    queue(0, 0xEF, 1, 2, 1);
    startPlaying();
    runCycles(0, 10);
    ASSERT_EQ(output.sent.size(), 2u);  // pitch bend and the notes-off at the stop
    EXPECT_EQ(output.sent[0].status, 0xEF);
}

TEST_F(PlayerCycleTest, ATempoChangeActsOnTheFollowingEvents) {
    queue(0, 0x90, 60, 100, 1);
    queue(960, 0x90, 62, 100, 1);
    queue(1920, 0x90, 64, 100, 1);
    startPlaying();
    runCycles(0, 500);  // 120 bpm so far
    // From tick 480 (500 ms) on at 60 bpm, as a tempo change at the current position does it.
    timebase::insertSegment(480, 500, 60);
    runCycles(500, 5000);
    const std::vector<Sent> notes = output.notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].ms, 3u);
    EXPECT_EQ(notes[1].ms, 3u + 1500u);
    EXPECT_EQ(notes[2].ms, 3u + 3500u);
}

// A start anywhere plays on the song's own tempo map. Every case below has 120 bpm from tick 0
// (1920 ticks = 2000 ms) and, unless said, 60 bpm from tick 3840 (map ms 4000; 480 ticks =
// 1000 ms). Notes are named by their song tick (data1 = tick / 480); times are worked out by
// hand from the map, the player starting at 0 and playing from 3.
struct TempoCase {
    const char* name;
    int32_t startTick;               // the queue origin
    int32_t shift;                   // of a play without position
    int32_t loopEnd;                 // 0: no loop
    int32_t entry;                   // into the loop
    bool change = true;              // 60 bpm from 3840
    std::vector<int32_t> songTicks;  // one note each; the loop-end marker is added at loopEnd
    uint32_t tempoAtMs = 0;          // a tempo set while playing, at this time (0: none)
    int32_t tempoBpm = 0;
    uint32_t until = 0;
    std::vector<std::string> expected;  // "ms:note" ("ms:off" for the loop restart)
    std::vector<std::pair<uint32_t, int32_t>> positions;  // (ms, song tick played then)
};

void PrintTo(const TempoCase& c, std::ostream* out) {
    *out << c.name;
}

class TempoFromAnyTick : public PlayerCycleTest, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(TempoFromAnyTick, EventsPlayAtTheTempoInForceAtTheirSongTick) {
    const TempoCase& c = GetParam();
    engine::Transport& t = engine::ownTransport();
    timebase::insertSegment(0, 0, 120);
    if (c.change) timebase::insertSegment(3840, 4000, 60);
    t.startTick = c.startTick;
    t.playShift = c.shift;
    t.loopActive = c.loopEnd > 0;
    t.loopEndTick = c.loopEnd;
    t.loopEntryOffset = c.entry;
    const int32_t origin = c.startTick + c.shift;
    for (const int32_t tick : c.songTicks)
        queue(tick - origin, 0x90, tick / 480, 100, 1);
    if (c.loopEnd > 0) queue(c.loopEnd - origin, 0x90, 1, 1, 1);
    startPlaying();
    std::vector<std::pair<uint32_t, int32_t>> positions;
    uint32_t now = 0;
    auto runTo = [&](uint32_t until) {
        if (static_cast<int32_t>(until - now) > 0) runCycles(now, until);
        now = std::max(now, until);
    };
    std::vector<uint32_t> stops;
    for (const auto& [ms, tick] : c.positions)
        stops.push_back(ms);
    if (c.tempoAtMs > 0) stops.push_back(c.tempoAtMs);
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    for (const uint32_t stop : stops) {
        // Cycles run to just before the stop, so that what falls due there is still to come.
        runTo(stop);
        for (const auto& [ms, tick] : c.positions)
            if (ms == stop) positions.emplace_back(ms, timebase::playingPosition(ms).tick);
        if (stop == c.tempoAtMs) timebase::setPlayingTempo(stop, c.tempoBpm);
    }
    runTo(c.until);
    std::vector<std::string> got;
    for (const Sent& sent : output.sent) {
        if (sent.status < 0 && t.playState == engine::kIdle && &sent == &output.sent.back())
            break;  // the stop's notes-off
        got.push_back(std::to_string(sent.ms) + ":" +
                      (sent.status < 0 ? "off" : std::to_string(sent.data1)));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(positions, c.positions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempoFromAnyTick,
    ::testing::Values(
        // From 5760, inside the 60 bpm segment (map ms 8000): 960 ticks are 2000 ms.
        TempoCase{"StartInsideALaterSegment",
                  5760,
                  0,
                  0,
                  0,
                  true,
                  {5760, 6720, 7680},
                  0,
                  0,
                  5000,
                  {"3:12", "2003:14", "4003:16"},
                  {{1003, 6240}, {3003, 7200}}},
        // From 3840, the segment's own tick: 60 bpm from the first event.
        TempoCase{"StartOnTheSegmentsTick",
                  3840,
                  0,
                  0,
                  0,
                  true,
                  {3840, 4320, 4800},
                  0,
                  0,
                  3000,
                  {"3:8", "1003:9", "2003:10"},
                  {{3, 3840}, {503, 4080}}},
        // From 1920, before the change: 2000 ms to 3840, then 60 bpm.
        TempoCase{"StartBeforeTheChange",
                  1920,
                  0,
                  0,
                  0,
                  true,
                  {1920, 3840, 4320},
                  0,
                  0,
                  4000,
                  {"3:4", "2003:8", "3003:9"},
                  {{1003, 2880}, {2503, 4080}}},
        // Without position, the earliest event (1920) plays at once and the change at 3840
        // is heard 1920 ticks (2000 ms) later.
        TempoCase{"PlayWithoutPosition",
                  0,
                  1920,
                  0,
                  0,
                  true,
                  {1920, 3840, 4320},
                  0,
                  0,
                  4000,
                  {"3:4", "2003:8", "3003:9"},
                  {{2003, 3840}, {3003, 4320}}},
        // A pre-roll of a bar before 4800 begins at 2880 (map ms 3000), across the change.
        TempoCase{"PreRollAcrossTheChange",
                  2880,
                  0,
                  0,
                  0,
                  true,
                  {2880, 3840, 4800},
                  0,
                  0,
                  4000,
                  {"3:6", "1003:8", "3003:10"},
                  {{1003, 3840}, {2003, 4320}}},
        // Set to 120 at 6240 (map ms 9000) while playing from 5760: 6720 comes 500 ms on.
        TempoCase{"ATempoSetWhilePlayingFromALaterStart",
                  5760,
                  0,
                  0,
                  0,
                  true,
                  {5760, 6720, 7680},
                  1003,
                  120,
                  3000,
                  {"3:12", "1503:14", "2503:16"},
                  {{1003, 6240}}},
        // A loop from 1920 to 5760 across the change: every pass 6000 ms, note for note alike.
        TempoCase{"ALoopAcrossAChangePlaysEveryPassAlike",
                  1920,
                  0,
                  5760,
                  0,
                  true,
                  {1920, 2880, 3840, 4800},
                  0,
                  0,
                  12004,
                  {"3:4", "1003:6", "2003:8", "4003:10", "6003:1", "6003:off", "6003:4", "7003:6",
                   "8003:8", "10003:10", "12003:1", "12003:off", "12003:4"},
                  {{1003, 2880}, {5003, 5280}, {7003, 2880}, {11003, 5280}}},
        // Entered at 3840 (map ms 4000): the first pass is 2000 ms shorter.
        TempoCase{"ALoopEnteredAfterTheChange",
                  1920,
                  0,
                  5760,
                  1920,
                  true,
                  {1920, 2880, 3840, 4800},
                  0,
                  0,
                  8004,
                  {"3:8", "2003:10", "4003:1", "4003:off", "4003:4", "5003:6", "6003:8", "8003:10"},
                  {{1003, 4320}, {5003, 2880}}},
        // A loop at 120 bpm (4000 ms a pass) with 60 bpm set at 2880 (1000 ms in): the rest of
        // that pass is at 60, and every later pass wholly (8000 ms).
        TempoCase{"ATempoSetDuringALoopHoldsForLaterPassesWhole",
                  1920,
                  0,
                  5760,
                  0,
                  false,
                  {1920, 2880, 3840, 4800},
                  1003,
                  60,
                  15004,
                  {"3:4", "1003:6", "3003:8", "5003:10", "7003:1", "7003:off", "7003:4", "9003:6",
                   "11003:8", "13003:10", "15003:1", "15003:off", "15003:4"},
                  {{1003, 2880}, {9003, 2880}, {10003, 3360}}}),
    [](const ::testing::TestParamInfo<TempoCase>& info) { return std::string(info.param.name); });

// Looping from the left locator at 1920 to the right one at 5760: queue times count from 1920.
class LoopTest : public PlayerCycleTest {
  protected:
    void SetUp() override {
        PlayerCycleTest::SetUp();
        engine::Transport& t = engine::ownTransport();
        t.loopActive = true;
        t.startTick = 1920;
        t.loopEndTick = 5760;
        queue(0, 0x90, 60, 100, 1);
        queue(1920, 0x90, 62, 100, 1);
        queue(3840, 0x90, 64, 1, 1);  // a note on the right locator keeps velocity 1
        queue(3840, 0x90, 1, 1, 1);   // the loop-end marker
    }
};

TEST_F(LoopTest, PassesRepeatWithNotesOffAtEachRestart) {
    startPlaying();
    runCycles(0, 3 + 3 * 4000 + 1);
    std::vector<std::string> got;
    for (const Sent& s : output.sent) {
        got.push_back(std::to_string(s.ms) + ":" +
                      (s.status < 0 ? "off" : std::to_string(s.data1)));
    }
    const std::vector<std::string> expected = {"3:60",     "2003:62",  "4003:64",   "4003:1",
                                               "4003:off", "4003:60",  "6003:62",   "8003:64",
                                               "8003:1",   "8003:off", "8003:60",   "10003:62",
                                               "12003:64", "12003:1",  "12003:off", "12003:60"};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(engine::instance().transport.playState,
              engine::kPlaying);  // a loop never ends by itself
}

TEST_F(LoopTest, AnEntryInsideTheLoopStartsAtTheRequestedTick) {
    engine::ownTransport().loopEntryOffset = 960;  // started at tick 2880
    startPlaying();
    runCycles(0, 1);
    EXPECT_EQ(engine::instance().transport.songZeroMs, 3u - 1000u);
    runCycles(1, 3 + 3000 + 4000 + 1);
    std::vector<std::string> got;
    for (const Sent& s : output.sent) {
        got.push_back(std::to_string(s.ms) + ":" +
                      (s.status < 0 ? "off" : std::to_string(s.data1)));
    }
    const std::vector<std::string> expected = {"1003:62",  "3003:64", "3003:1",  "3003:off",
                                               "3003:60",  "5003:62", "7003:64", "7003:1",
                                               "7003:off", "7003:60"};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(engine::instance().transport.loopEntryOffset, 0);
}

// Read as written, a loop entered inside begins with what its pass set on the channels before the
// entry (a program, a controller), sent at the start; its notes there stay unplayed. In the song
// model, everything before the entry is passed over.
TEST_F(LoopTest, AnEntryInsideTheLoopOfASongReadAsWrittenBeginsWithTheChannelsSetBeforeIt) {
    for (const bool asWritten : {false, true}) {
        SetUp();
        queue(0, 0xC0, 5, 0, 1);
        queue(500, 0xB0, 7, 80, 1);
        queue(500, 0xA0, 60, 30, 1);  // a key's pressure: no channel setting
        engine::ownFileReader().keepsEventsAsWritten = asWritten;
        engine::ownTransport().loopEntryOffset = 960;
        startPlaying();
        runCycles(0, 3 + 3000 + 1);
        std::vector<std::string> got;
        for (const Sent& s : output.sent) {
            got.push_back(std::to_string(s.ms) + ":" + std::to_string(s.status) + "/" +
                          std::to_string(s.data1));
        }
        std::vector<std::string> expected = {"1003:144/62", "3003:144/64", "3003:144/1"};
        if (asWritten) expected.insert(expected.begin(), {"0:192/5", "0:176/7"});
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected)
            << asWritten;
        output.sent.clear();
    }
}

// A pass that takes no time is played once and the loop stops at its end: a tempo of 0, or one
// so fast that a pass lasts less than a millisecond, used to replay the loop 64 times a cycle
// with 32 notes-off each, over a million messages per 100 ms.
struct ZeroTimePass {
    const char* name;
    uint32_t changeAtMs;  // the tempo takes over at the position played at this time
    int32_t bpm;
    std::vector<std::string> expected;  // everything sent from the start until 100 ms after it
};

void PrintTo(const ZeroTimePass& c, std::ostream* out) {
    *out << c.name;
}

class ZeroTimePassTest : public LoopTest, public ::testing::WithParamInterface<ZeroTimePass> {};

TEST_P(ZeroTimePassTest, IsPlayedOnceAndTheLoopStops) {
    const ZeroTimePass& c = GetParam();
    startPlaying();
    runCycles(0, 1);
    if (c.changeAtMs > 0) runCycles(1, c.changeAtMs);
    // As a tempo change during playback does it: from the position being played.
    timebase::setPlayingTempo(c.changeAtMs, c.bpm);
    runCycles(c.changeAtMs > 0 ? c.changeAtMs : 1, c.changeAtMs + 100);
    std::vector<std::string> got;
    for (const Sent& s : output.sent) {
        got.push_back(std::to_string(s.ms) + ":" +
                      (s.status < 0 ? "off" : std::to_string(s.data1)));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(engine::instance().transport.playState, engine::kIdle);
    EXPECT_EQ(playback::playQueue().head(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, ZeroTimePassTest,
    ::testing::Values(
        ZeroTimePass{"ZeroFromTheStart", 0, 0, {"3:60", "3:62", "3:64", "3:1", "3:off", "6:off"}},
        ZeroTimePass{"HighestFromTheStart",
                     0,
                     2147483647,
                     {"3:60", "3:62", "3:64", "3:1", "3:off", "6:off"}},
        // The pass that was under way when the tempo changed still took time: it ends, the
        // next one takes none.
        ZeroTimePass{"HighestDuringAPass",
                     1000,
                     2147483647,
                     {"3:60", "1000:62", "1000:64", "1000:1", "1000:off", "1000:60", "1000:62",
                      "1000:64", "1000:1", "1000:off", "1003:off"}}),
    [](const ::testing::TestParamInfo<ZeroTimePass>& info) {
        return std::string(info.param.name);
    });

TEST_F(LoopTest, AShortPassThatTakesTimeKeepsLooping) {
    // 3840 ticks in 2 ms: a pass a millisecond or two long is a loop, not a flood.
    timebase::insertSegment(0, 0, 240000);
    startPlaying();
    runCycles(0, 103);
    EXPECT_EQ(engine::instance().transport.playState, engine::kPlaying);
    size_t offs = 0;
    for (const Sent& s : output.sent)
        offs += s.status < 0 ? 1 : 0;
    EXPECT_GE(offs, 40u);
    EXPECT_LE(offs, 101u);  // not more than one pass a millisecond
}

class MetronomeTest : public PlayerCycleTest {
  protected:
    // A song longer than the metronome list: one note far beyond 120 beats keeps it playing.
    void SetUp() override {
        PlayerCycleTest::SetUp();
        queue(70000, 0x90, 1, 1, 1);
        playback::buildMetronome(0);
    }
    std::vector<Sent> clicks() const {
        std::vector<Sent> result;
        for (const Sent& s : output.sent) {
            if (s.status == 0x99) result.push_back(s);
        }
        return result;
    }
};

TEST_F(MetronomeTest, ModeTwoClicksEveryBeatAndRepeatsTheListEvery57600Ticks) {
    engine::ownMetronome().mode = 2;
    startPlaying();
    runCycles(0, 3 + 62000 + 1);
    const std::vector<Sent> on = clicks();
    ASSERT_EQ(on.size(), 125u);  // beats 0 .. 124, the list repeating after beat 119
    for (size_t i = 0; i < on.size(); ++i) {
        EXPECT_EQ(on[i].ms, 3u + 500u * i) << i;
        EXPECT_EQ(on[i].data1, 60);
        EXPECT_EQ(on[i].data2, 100);
    }
    // At a beat the previous click's note-off comes before the next note-on.
    for (size_t i = 1; i < output.sent.size(); ++i) {
        if (output.sent[i].status == 0x99 && output.sent[i].ms > 3u) {
            EXPECT_EQ(output.sent[i - 1].status, 0x89);
            EXPECT_EQ(output.sent[i - 1].ms, output.sent[i].ms);
        }
    }
}

TEST_F(MetronomeTest, ModesZeroAndOneAreSilentAndTurningOnBringsNoPastClicks) {
    for (int32_t mode : {0, 1}) {
        SetUp();
        engine::ownMetronome().mode = mode;
        startPlaying();
        runCycles(0, 2000);
        EXPECT_TRUE(clicks().empty()) << mode;
    }
    engine::ownMetronome().mode = 2;
    runCycles(2000, 2400);
    const std::vector<Sent> on = clicks();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].ms, 2003u);
    engine::ownMetronome().mode = 0;
    runCycles(2600, 4000);
    EXPECT_EQ(clicks().size(), 1u);
}

TEST_F(MetronomeTest, SettingsAreCopiedWhenTheListIsBuilt) {
    engine::ownMetronome().channel = 16;
    engine::ownMetronome().note = 37;
    engine::ownMetronome().velocity = 90;
    playback::buildMetronome(700);  // first beat at or after the origin: 960
    const playback::NodeList& clicks = playback::metronomeList();
    const playback::QueueNode* first = clicks.head();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->time, 260);
    EXPECT_EQ(first->status, 0x9F);
    EXPECT_EQ(first->data1, 37);
    EXPECT_EQ(first->data2, 90);
    EXPECT_EQ(first->track, 0);
    int32_t count = 0;
    int32_t lastTime = 0;
    for (const playback::QueueNode* n = first; n != nullptr; n = clicks.next(*n)) {
        ++count;
        lastTime = n->time;
    }
    EXPECT_EQ(count, 240);
    EXPECT_EQ(lastTime, 260 + 119 * 480 + 480);
}

TEST_F(PlayerCycleTest, EngineStoppedMakesTheTaskWaitForItsQuitMessage) {
    engine::ownLifetime().running = false;
    EXPECT_TRUE(cycle.run(5).engineStopped);
}

// A clock whose sleep moves time to the deadline; the quit message is posted once the time has
// come. It is used by one thread only: the one that runs the task's loop.
class SteppedClock : public platform::Clock {
  public:
    SteppedClock(platform::MessageQueue& queue, uint64_t quitAtNs)
        : queue_(queue), quitAt_(quitAtNs) {}
    uint64_t nowNs() override { return now_; }
    void sleepUntilNs(uint64_t deadlineNs) override {
        deadlines.push_back(deadlineNs);
        if (deadlineNs > now_) now_ = deadlineNs;
        if (now_ >= quitAt_ && !posted_) {
            queue_.post(platform::kQuitMessage);
            posted_ = true;
        }
    }
    std::vector<uint64_t> deadlines;
    uint64_t now_ = 7'400'000;  // 7.4 ms: deadlines land on whole milliseconds

  private:
    platform::MessageQueue& queue_;
    uint64_t quitAt_;
    bool posted_ = false;
};

TEST_F(PlayerCycleTest, TheTaskSleepsToAbsoluteMillisecondsAndEndsOnItsQuitMessage) {
    platform::MessageQueue messages;
    SteppedClock clock(messages, 20'000'000);
    queue(0, 0x90, 60, 100, 1);
    queue(10, 0x80, 60, 0, 1);  // 10 ticks: 10 ms
    startPlaying();
    playback::runPlayer(cycle, messages, clock);
    // The start cycle at 7 ms, then every 3 ms, the last sleep ending on the event's millisecond.
    EXPECT_EQ(clock.deadlines,
              (std::vector<uint64_t>{10'000'000, 13'000'000, 16'000'000, 19'000'000, 20'000'000}));
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(engine::instance().transport.playState, engine::kStopping);
}

// A clock that runs the task's cycle itself while the task sleeps on it, as the render's does:
// the same deadlines and messages as sleeping, the quit taken between steps ends the task, and
// the end of the song hands the cycling back to the task, which then waits idle.
class SteppingClock : public SteppedClock {
  public:
    using SteppedClock::SteppedClock;
    void sleepSteppedUntilNs(uint64_t deadlineNs, platform::SteppedCycle& cycle) override {
        ++parkings;
        for (;;) {
            sleepUntilNs(deadlineNs);
            if (!cycle.step(now_, &deadlineNs)) break;
        }
        handedBack = true;
    }
    int parkings = 0;
    std::atomic<bool> handedBack{false};
};

TEST_F(PlayerCycleTest, AClockThatStepsTheCycleGetsTheSameDeadlinesAndTheQuit) {
    platform::MessageQueue messages;
    SteppingClock clock(messages, 20'000'000);
    queue(0, 0x90, 60, 100, 1);
    queue(10, 0x80, 60, 0, 1);
    startPlaying();
    playback::runPlayer(cycle, messages, clock);
    EXPECT_EQ(clock.deadlines,
              (std::vector<uint64_t>{10'000'000, 13'000'000, 16'000'000, 19'000'000, 20'000'000}));
    EXPECT_EQ(clock.parkings, 1);
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(output.sent[1].status, 0x80);
}

TEST_F(PlayerCycleTest, TheSongsEndHandsTheSteppedCycleBackToAnIdleTask) {
    platform::MessageQueue messages;
    SteppingClock clock(messages, ~0ull);
    queue(0, 0x90, 60, 100, 1);
    startPlaying();
    std::thread task([&] { playback::runPlayer(cycle, messages, clock); });
    for (int i = 0; i < 2000 && !clock.handedBack; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(clock.handedBack);
    messages.post(platform::kQuitMessage);
    task.join();
    EXPECT_EQ(engine::instance().transport.playState, engine::kIdle);
    // The note, then the notes-off of the stop; nothing sent twice by the cycle run again.
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(output.sent[1].status, -1);
    EXPECT_EQ(clock.parkings, 1);
}

TEST_F(PlayerCycleTest, AnIdleTaskWaitsForAMessageInsteadOfCycling) {
    platform::MessageQueue messages;
    SteppedClock clock(messages, ~0ull);
    std::thread task([&] { playback::runPlayer(cycle, messages, clock); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    messages.post(playback::kWakeMessage);  // one cycle, still idle
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    messages.post(platform::kQuitMessage);
    task.join();
    // A cycling task would have slept thousands of times on this clock by now.
    EXPECT_TRUE(clock.deadlines.empty());
}

TEST_F(PlayerCycleTest, TheTaskEndsAfterTheEngineStoppedOnceTheQuitMessageCame) {
    platform::MessageQueue messages;
    SteppedClock clock(messages, ~0ull);
    engine::ownLifetime().running = false;
    messages.post(platform::kQuitMessage);
    playback::runPlayer(cycle, messages, clock);
    EXPECT_TRUE(clock.deadlines.empty());
}

}  // namespace
