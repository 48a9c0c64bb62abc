// Bars by a song's own time signatures.
#include "cli/meter.h"

#include <gtest/gtest.h>

namespace {

using host::Value;

// Wraps each triple as a [tick, numerator, denominator] list without checking or sorting, so a
// test can pass disordered or broken entries.
Value signatures(std::initializer_list<std::array<int, 3>> entries) {
    std::vector<Value> list;
    for (const auto& e : entries)
        list.push_back(
            Value::list({Value::integer(e[0]), Value::integer(e[1]), Value::integer(e[2])}));
    return Value::list(list);
}

TEST(Meter, BarsFollowEveryChange) {
    // 4/4 for one bar, 3/4 for two, then 6/8.
    const cli::Meter meter =
        cli::Meter::fromList(signatures({{0, 4, 4}, {1920, 3, 4}, {4800, 6, 8}}));
    // At 480 ticks a quarter, a 4/4 bar is 1920 ticks and a 3/4 bar 1440, so bar 4 starts at 1920
    // + 2 * 1440 = 4800. Bar 0 gives bar 1's start.
    struct Case {
        int64_t bar;
        int64_t start;
    } starts[] = {{1, 0}, {2, 1920}, {3, 3360}, {4, 4800}, {5, 6240}, {0, 0}};
    for (const Case& c : starts)
        EXPECT_EQ(meter.barStart(c.bar), c.start) << "bar " << c.bar;
    // A beat is the denominator's note: 240 ticks in 6/8, so 5040 is beat 2 of bar 4. Negative
    // ticks read as the start.
    struct Where {
        int64_t tick;
        const char* text;
    } places[] = {{0, "bar 1, beat 1"},    {1919, "bar 1, beat 4"}, {1920, "bar 2, beat 1"},
                  {3360, "bar 3, beat 1"}, {4800, "bar 4, beat 1"}, {5040, "bar 4, beat 2"},
                  {6239, "bar 4, beat 6"}, {-5, "bar 1, beat 1"}};
    for (const Where& w : places)
        EXPECT_EQ(meter.barAndBeat(w.tick), w.text) << "tick " << w.tick;
    // The length's end is exclusive: 4800 ticks fill three bars, one more opens a fourth, and an
    // empty song still has one.
    EXPECT_EQ(meter.barCount(4800), 3);
    EXPECT_EQ(meter.barCount(4801), 4);
    EXPECT_EQ(meter.barCount(0), 1);
    ASSERT_EQ(meter.changes().size(), 3u);
    EXPECT_EQ(meter.changes()[2].bar, 4);
}

TEST(Meter, OddListsStillGiveBars) {
    // A change inside a bar starts a new bar there; a late first signature has 4/4 before it;
    // unsorted entries are sorted, the last of one tick holds, broken ones count as 4 or drop.
    const cli::Meter early = cli::Meter::fromList(signatures({{960, 3, 4}}));
    EXPECT_EQ(early.barStart(2), 960);
    EXPECT_EQ(early.barStart(3), 960 + 1440);
    // at() counts from 1, so at(1) unwraps the single entry. Of the two at tick 0 the later wins,
    // and its 0 and -3 each become 4.
    const cli::Meter messy = cli::Meter::fromList(
        Value::list({signatures({{1920, 2, 4}}).at(1), Value::integer(7),
                     signatures({{0, 5, 4}}).at(1), signatures({{0, 0, -3}}).at(1)}));
    EXPECT_EQ(messy.changes()[0].numerator, 4);
    EXPECT_EQ(messy.changes()[0].denominator, 4);
    EXPECT_EQ(messy.barStart(2), 1920);
    EXPECT_EQ(messy.barStart(3), 1920 + 960);
    const cli::Meter none = cli::Meter::fromList(Value::list({}));
    EXPECT_EQ(none.barStart(3), 3840);
    EXPECT_GT(none.barStart(int64_t{1} << 50), 0) << "a far bar saturates";
}

TEST(Meter, APositionOfATickIsThatTick) {
    const Value position = cli::tickPosition(3360);
    EXPECT_EQ(position.literal(), "[0, 1, 1, 3360]");
    // 2^40 does not fit 32 bits, so the tick is clamped to 2^31 - 1 instead of wrapping to 0.
    EXPECT_EQ(cli::tickPosition(int64_t{1} << 40).at(4).asInt(), 2147483647);
}

}  // namespace
