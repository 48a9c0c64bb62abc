// qxSetTempo and qxGetTempoList, the map rebuilt from a tempo list, the immediate change of the
// playing song's map, and a file load that stops the playing song. The engine is never started in
// this program: the transport fields are set by hand and the clock is a fake one, so nothing else
// moves them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "platform/clock.h"
#include "tests/support/fresh_engine.h"
#include "tests/timebase/timebase_fixture.h"
#include "timebase/tempo_map.h"

namespace {

using namespace timebase_test;
using timebase::TempoSegment;

class FakeClock : public platform::Clock {
  public:
    uint64_t nowNs() override { return nowMs * 1000000ull; }
    void sleepUntilNs(uint64_t) override {}
    uint64_t nowMs = 100000;
};

std::vector<TempoSegment> segments() {
    return timebase::tempoMap().segments();
}

void setMap(const std::vector<TempoSegment>& map) {
    timebase::clearTempoMap();
    for (const TempoSegment& s : map)
        timebase::insertSegment(s.tick, s.ms, s.bpm);
}

TEST(TempoMethods, ArgumentKindsDecideTheStoredList) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"integer", {Value::integer(90)}, "[[0, 90]]"},
        {"float", {Value::floating(98.5)}, "[[0, 120]]"},
        {"string", {Value::string("90")}, "[[0, 120]]"},
        {"symbol", {Value::symbol("fast")}, "[[0, 120]]"},
        {"no argument", {}, "[[0, 120]]"},
        {"list", {lingo("[[0, 100], [1920, 80]]")}, "[[0, 100], [1920, 80]]"},
        {"empty list", {lingo("[]")}, "[]"},
    };
    setMap({{0, 0, 60}});
    for (const Case& c : cases) {
        StandaloneSong song;
        moa::HostResult code = -1;
        EXPECT_EQ(song.call(&timebase::qxSetTempo, c.args, &code).literal(), "0") << c.name;
        EXPECT_EQ(code, 0) << c.name;
        EXPECT_EQ(song.call(&timebase::qxGetTempoList).literal(), c.stored) << c.name;
    }
    // A song that is not playing leaves the map alone.
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 60}}));
}

TEST(TempoMethods, StoredAndReturnedListsAreCopies) {
    StandaloneSong song;
    Value given = lingo("[[0, 100], [1920, 80]]");
    song.call(&timebase::qxSetTempo, {given});
    given.at(1).setAt(2, Value::integer(50));
    const Value first = song.call(&timebase::qxGetTempoList);
    const Value second = song.call(&timebase::qxGetTempoList);
    EXPECT_EQ(first.literal(), "[[0, 100], [1920, 80]]");
    EXPECT_FALSE(first.sameAs(second));
    EXPECT_FALSE(first.at(1).sameAs(second.at(1)));
}

TEST(TempoMethods, RebuildMergesEqualTempos) {
    struct Case {
        const char* list;
        std::vector<TempoSegment> map;
    };
    const std::vector<Case> cases = {
        {"[[0, 120], [1920, 120], [3840, 90]]", {{0, 0, 120}, {3840, 4000, 90}}},
        {"[[960, 60]]", {{960, 1000, 60}}},
        {"[[0, 60], [960, 90]]", {{0, 0, 60}, {960, 2000, 90}}},
        {"[[0, 0], [960, 90]]", {{0, 0, 0}, {960, 0, 90}}},  // a tempo of 0 takes no time
        {"[]", {}},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        song.call(&timebase::qxSetTempo, {lingo(c.list)});
        setMap({{0, 0, 33}, {100, 100, 44}});
        timebase::rebuildTempoMap(song.state());
        EXPECT_EQ(segments(), c.map) << c.list;
        EXPECT_EQ(timebase::lockedTicksToMs(480), timebase::ticksToMs(480));
    }
}

class PlayingTempo : public testing::Test {
  protected:
    void SetUp() override {
        testing_support::freshEngine();
        platform::setEngineClock(&clock_);
        song_.state().isPlayingSong = 1;
        engine::ownTransport().playState = engine::kPlaying;
        // The song has played 1042 ms: tick 1000 at 120 bpm.
        engine::ownTransport().songZeroMs = static_cast<uint32_t>(clock_.nowMs - 1042);
        setMap({{0, 0, 120}, {1920, 2000, 100}});
    }
    void TearDown() override {
        testing_support::freshEngine();
        platform::setEngineClock(nullptr);
    }
    void setTempo(const Value& tempo) { song_.call(&timebase::qxSetTempo, {tempo}); }

    FakeClock clock_;
    StandaloneSong song_;
};

TEST_F(PlayingTempo, CutsTheMapAtThePlayPosition) {
    setTempo(Value::integer(140));
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 120}, {1000, 1042, 140}}));
    EXPECT_EQ(engine::instance().tempo.lastChangeMs, static_cast<uint32_t>(clock_.nowMs));
    EXPECT_EQ(song_.tempos(), "[[0, 140]]");
}

TEST_F(PlayingTempo, SameTempoAsBeforeDropsTheLaterSegments) {
    setTempo(Value::integer(120));
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 120}}));
}

TEST_F(PlayingTempo, ListAndFloatArgumentsGiveTheirImmediateTempo) {
    setTempo(lingo("[[0, 100], [1920, 80]]"));
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 120}, {1000, 1042, 100}}));
    clock_.nowMs += 10;
    setTempo(Value::floating(98.5));  // a float counts as 120, from 10 ms later (tick 1008)
    EXPECT_EQ(segments(),
              (std::vector<TempoSegment>{{0, 0, 120}, {1000, 1042, 100}, {1008, 1052, 120}}));
}

// A file's exact tempo (the host reads files as written) gives way to the whole bpm set: the
// position is found on the exact map (1042 ms is tick 896 at 558140 us per quarter), and the
// segment and the list from there on carry no exact length.
TEST_F(PlayingTempo, ASetTempoDropsTheExactLength) {
    timebase::clearTempoMap();
    timebase::insertSegment(0, 0, 107, 558140);
    setTempo(Value::integer(140));
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 107, 558140}, {896, 1042, 140}}));
    EXPECT_EQ(song_.tempos(), "[[0, 140]]");
}

TEST_F(PlayingTempo, WhileStartingTheMapRestartsAtZero) {
    engine::ownTransport().playState = engine::kStarting;
    setTempo(Value::integer(100));
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 100}}));
}

TEST_F(PlayingTempo, ChangesCloserThanSixMsOnlyReplaceTheList) {
    setTempo(Value::integer(140));
    clock_.nowMs += 6;
    setTempo(Value::integer(90));
    EXPECT_EQ(segments(), (std::vector<TempoSegment>{{0, 0, 120}, {1000, 1042, 140}}));
    EXPECT_EQ(song_.tempos(), "[[0, 90]]");
    clock_.nowMs += 1;
    setTempo(Value::integer(90));
    EXPECT_EQ(segments().back().bpm, 90);
}

TEST_F(PlayingTempo, OtherSongsAndStoppingTransportLeaveTheMap) {
    const std::vector<TempoSegment> before = segments();
    song_.state().isPlayingSong = 0;
    setTempo(Value::integer(140));
    EXPECT_EQ(segments(), before);
    song_.state().isPlayingSong = 1;
    engine::ownTransport().playState = engine::kStopping;
    setTempo(Value::integer(140));
    EXPECT_EQ(segments(), before);
}

TEST(TransportAndLoad, LoadingThePlayingSongAsksTheTransportToStop) {
    const Bytes small = file(480, {{0x00, 0x91, 0x3C, 0x64}});
    struct Case {
        int32_t state;
        uint8_t playing;
        int32_t stateAfter;
    };
    const std::vector<Case> cases = {
        {engine::kPlaying, 1, engine::kStopping},  {engine::kStopping, 1, engine::kStopping},
        {engine::kStarting, 1, engine::kStarting}, {engine::kPlaying, 0, engine::kPlaying},
        {engine::kIdle, 1, engine::kIdle},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        engine::ownTransport().playState = c.state;
        song.state().isPlayingSong = c.playing;
        ASSERT_EQ(song.open(small), 0);
        EXPECT_EQ(engine::instance().transport.playState, c.stateAfter)
            << c.state << " " << int{c.playing};
        EXPECT_EQ(song.state().isPlayingSong, 0);  // the reset song is not the playing one
    }
    engine::ownTransport().playState = engine::kIdle;
}

}  // namespace
