// Ordered insertion into a node list, starting from the node inserted last.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "playback/play_queue.h"

namespace {

using playback::NodeList;

// Inserts the times in order (the node's data1 is its insertion number) and returns the list's
// (time, number) pairs from the head, checking the back links on the way.
std::vector<std::pair<int, int>> insertAll(const std::vector<int>& times) {
    NodeList list;
    for (size_t i = 0; i < times.size(); ++i) {
        list.insertByTime({times[i], 0x90, static_cast<int>(i), 0, 1});
        EXPECT_EQ(list[list.cursorIndex()].data1, static_cast<int>(i));
    }
    std::vector<std::pair<int, int>> order;
    int32_t previous = playback::kNoNode;
    for (int32_t i = list.headIndex(); i != playback::kNoNode; i = list[i].next) {
        EXPECT_EQ(list[i].prev, previous);
        order.emplace_back(list[i].time, list[i].data1);
        previous = i;
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.cursorIndex(), playback::kNoNode);
    return order;
}

TEST(InsertByTime, KeepsTimeOrderAndInsertionOrderAtEqualTimes) {
    struct Case {
        std::vector<int> times;
        std::vector<std::pair<int, int>> expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{5}, {{5, 0}}},
        {{0, 10, 20}, {{0, 0}, {10, 1}, {20, 2}}},
        {{20, 10, 0}, {{0, 2}, {10, 1}, {20, 0}}},  // each new node walks back past the head
        {{10, 10, 10}, {{10, 0}, {10, 1}, {10, 2}}},
        // A second part: back from the cursor, then forward past the equal times already there.
        {{0, 10, 20, 30, 10, 10, 25},
         {{0, 0}, {10, 1}, {10, 4}, {10, 5}, {20, 2}, {25, 6}, {30, 3}}},
        {{30, 0, 30, -5}, {{-5, 3}, {0, 1}, {30, 0}, {30, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insertAll(c.times), c.expected);
    }
}

TEST(InsertByTime, TakingTheHeadForgetsTheCursorOnlyWhenItWasTheHead) {
    NodeList list;
    list.insertByTime({10, 0x90, 0, 0, 1});
    list.insertByTime({0, 0x90, 1, 0, 1});
    ASSERT_NE(list.head(), nullptr);
    EXPECT_EQ(list.head()->data1, 1);
    list.popHead();
    EXPECT_EQ(list.cursorIndex(), playback::kNoNode);
    EXPECT_EQ(list.head()->prev, playback::kNoNode);
    list.insertByTime({5, 0x90, 2, 0, 1});
    EXPECT_EQ(list.head()->data1, 2);
    list.popHead();
    EXPECT_EQ(list.cursorIndex(), playback::kNoNode);
    list.insertByTime({20, 0x90, 3, 0, 1});
    EXPECT_EQ(list.head()->data1, 0);
    list.popHead();
    EXPECT_NE(list.cursorIndex(), playback::kNoNode);
    EXPECT_EQ(list.head()->data1, 3);
    list.clear();
    EXPECT_TRUE(list.empty());
    list.popHead();  // an empty list stays empty
    EXPECT_EQ(list.head(), nullptr);
}

}  // namespace
