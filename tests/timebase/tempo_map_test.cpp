// The tempo map on its own: conversions, the segment search with its cursor, insertion.
#include "timebase/tempo_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

namespace timebase {
void PrintTo(const TempoSegment& s, std::ostream* out) {
    *out << "(" << s.tick << ", " << s.ms << ", " << s.bpm << ")";
}
}  // namespace timebase

namespace {

using timebase::TempoMap;
using timebase::TempoSegment;

std::vector<TempoSegment> segmentsOf(const TempoMap& map) {
    return map.segments();
}

TempoMap mapOf(const std::vector<TempoSegment>& segments) {
    TempoMap map;
    for (const TempoSegment& s : segments)
        map.insertSegment(s.tick, s.ms, s.bpm, s.usPerQuarter);
    return map;
}

TEST(TempoMap, EmptyMapRunsAtTheDefaultTempo) {
    TempoMap map;
    struct Case {
        int32_t tick;
        int32_t ms;
    };
    for (const Case c : {Case{480, 500}, Case{1, 1}, Case{12, 13}, Case{100000, 104167}, Case{0, 0},
                         Case{-480, -499}}) {
        EXPECT_EQ(map.ticksToMs(c.tick), c.ms) << c.tick;
    }
    EXPECT_EQ(map.msToTicks(1000), 960);
    EXPECT_EQ(map.msToTicks(999), 959);
    EXPECT_EQ(map.msToTicks(0), 0);
}

TEST(TempoMap, ConvertsThroughTheLastSegmentStartingStrictlyBefore) {
    TempoMap map = mapOf({{0, 0, 120}, {1920, 2000, 100}});
    EXPECT_EQ(map.ticksToMs(1920), 2000);
    EXPECT_EQ(map.ticksToMs(2400), 2600);
    EXPECT_EQ(map.ticksToMs(960), 1000);
    EXPECT_EQ(map.msToTicks(2000), 1920);
    EXPECT_EQ(map.msToTicks(2600), 2400);
    EXPECT_EQ(map.msToTicks(1000), 960);
}

// The segment ms here deliberately disagree with the tempo before them, so the segment chosen
// for a boundary argument shows in the result.
TEST(TempoMap, ArgumentEqualToTheCursorKeyUsesTheSegmentBefore) {
    TempoMap map = mapOf({{0, 0, 60}, {1920, 5000, 100}});
    ASSERT_EQ(map.cursor(), 1);
    EXPECT_EQ(map.ticksToMs(1920), 4000);  // through (0, 0, 60), not the default 120 bpm
    EXPECT_EQ(map.ticksToMs(1921), 5001);
    EXPECT_EQ(map.msToTicks(5000), 2400);  // 5000 ms at 60 bpm
    EXPECT_EQ(map.msToTicks(5001), 1921);

    // A first segment after tick 0: its own tick still converts at the default tempo.
    TempoMap late = mapOf({{960, 7000, 60}});
    EXPECT_EQ(late.ticksToMs(960), 1000);
    EXPECT_EQ(late.ticksToMs(480), 500);
    EXPECT_EQ(late.ticksToMs(1440), 8000);
    EXPECT_EQ(late.msToTicks(7000), 6720);
}

TEST(TempoMap, CursorNeverChangesAResult) {
    // Conversions before and after the cursor, ascending and descending.
    TempoMap map = mapOf({{0, 0, 120}, {1920, 2000, 100}, {3840, 4304, 90}, {5760, 5637, 140}});
    map.insertSegment(3840, 4304, 90);  // cursor to the middle
    ASSERT_EQ(map.cursor(), 2);
    const std::vector<int32_t> ticks = {5000, 0, 1, 1919, 1920, 1921, 3839, 3840, 3841, 10, 5760};
    for (const int32_t tick : ticks) {
        TempoMap fresh = mapOf({{0, 0, 120}, {1920, 2000, 100}, {3840, 4304, 90}});
        // fresh has its cursor on the last segment; both must agree everywhere.
        EXPECT_EQ(map.ticksToMs(tick), fresh.ticksToMs(tick)) << tick;
        EXPECT_EQ(map.msToTicks(tick), fresh.msToTicks(tick)) << tick;
    }
}

TEST(TempoMap, InsertSegmentCutsTheMapAtTheTick) {
    const std::vector<TempoSegment> three = {{0, 0, 120}, {1920, 2000, 100}, {3840, 4304, 90}};
    struct Case {
        const char* name;
        std::vector<TempoSegment> before;
        TempoSegment inserted;
        std::vector<TempoSegment> after;
        int32_t cursor;
    };
    const std::vector<Case> cases = {
        {"empty map", {}, {480, 500, 90}, {{480, 500, 90}}, 0},
        {"before the first",
         {{960, 1000, 60}, {1920, 2000, 100}},
         {480, 500, 90},
         {{480, 500, 90}},
         0},
        {"exactly at a segment", three, {1920, 2100, 90}, {{0, 0, 120}, {1920, 2100, 90}}, 1},
        {"exactly at the first", three, {0, 0, 100}, {{0, 0, 100}}, 0},
        {"same tempo as the one before", three, {1000, 1042, 120}, {{0, 0, 120}}, 0},
        {"next segment takes it", three, {1000, 1042, 140}, {{0, 0, 120}, {1000, 1042, 140}}, 1},
        {"appended after the last",
         three,
         {5000, 5000, 60},
         {three[0], three[1], three[2], {5000, 5000, 60}},
         3},
        {"same tempo as the last", three, {5000, 5000, 90}, three, 2},
    };
    for (const Case& c : cases) {
        TempoMap map = mapOf(c.before);
        map.insertSegment(c.inserted.tick, c.inserted.ms, c.inserted.bpm);
        EXPECT_EQ(segmentsOf(map), c.after) << c.name;
        EXPECT_EQ(map.cursor(), c.cursor) << c.name;
    }
}

TEST(TempoMap, ClearForgetsSegmentsAndCursor) {
    TempoMap map = mapOf({{0, 0, 60}});
    map.clear();
    EXPECT_TRUE(map.segments().empty());
    EXPECT_EQ(map.cursor(), -1);
    EXPECT_EQ(map.ticksToMs(480), 500);
}

TEST(TempoMap, TempoOfZeroOrLessTakesNoTime) {
    TempoMap zero = mapOf({{0, 0, 120}, {960, 1000, 0}});
    EXPECT_EQ(zero.ticksToMs(5000), 1000);
    EXPECT_EQ(zero.msToTicks(3000), 960);
    TempoMap negative = mapOf({{0, 0, -120}});
    EXPECT_EQ(negative.ticksToMs(480), 0);
    EXPECT_EQ(negative.msToTicks(1000), -959);  // -959.5 truncates toward zero
}

TEST(TempoMap, ConversionsSaturate) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    TempoMap slow = mapOf({{0, 0, 1}});
    EXPECT_EQ(slow.ticksToMs(kMax), kMax);
    EXPECT_EQ(slow.ticksToMs(kMin), kMin);
    TempoMap fast = mapOf({{0, 0, kMax}});
    EXPECT_EQ(fast.msToTicks(kMax), kMax);
    TempoMap backwards = mapOf({{0, -1, -kMax}});
    EXPECT_EQ(backwards.msToTicks(kMax), kMin);
    // Segments near the ends of the range: the differences do not overflow.
    TempoMap wide = mapOf({{kMin, kMin, 120}});
    EXPECT_EQ(wide.ticksToMs(kMax), kMax);
    // So do the exact lengths of a quarter: the longest and the shortest.
    TempoMap longest = mapOf({{0, 0, 0, kMax}});
    EXPECT_EQ(longest.ticksToMs(kMax), kMax);
    EXPECT_EQ(longest.ticksToMs(kMin), kMin);
    TempoMap shortest = mapOf({{0, 0, 60000000, 1}});
    EXPECT_EQ(shortest.msToTicks(kMax), kMax);
}

TEST(TempoMap, MsSearchStaysExactWhenMsFall) {
    // An insertion may give a later segment an earlier ms; the ms search then takes the last
    // segment whose ms lies strictly below the argument.
    TempoMap map = mapOf({{0, 0, 120}, {1920, 3000, 100}, {3840, 2500, 60}});
    EXPECT_EQ(map.msToTicks(2600), 3840 + 48);
    EXPECT_EQ(map.msToTicks(2000), 1920);
    map.insertSegment(3840, 4000, 60);  // ms ascend again
    EXPECT_EQ(map.msToTicks(3500), 1920 + 400);
}

TEST(TempoMap, ProcessWideMapAndItsFreeFunctions) {
    timebase::clearTempoMap();
    timebase::insertSegment(0, 0, 60);
    EXPECT_EQ(timebase::ticksToMs(480), 1000);
    EXPECT_EQ(timebase::msToTicks(1000), 480);
    EXPECT_EQ(timebase::tempoMap().segments().size(), 1u);
    timebase::clearTempoMap();
    EXPECT_EQ(timebase::ticksToMs(480), 500);
}

}  // namespace
