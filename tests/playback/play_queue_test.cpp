// Ordered insertion into a node list, starting from the node inserted last.
#include <gtest/gtest.h>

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
        playback::insertByTime(list, playback::makeNode(times[i], 0x90, static_cast<int>(i), 0, 1));
        EXPECT_EQ(list.cursor->data1, static_cast<int>(i));
    }
    std::vector<std::pair<int, int>> order;
    const playback::QueueNode* previous = nullptr;
    for (const playback::QueueNode* n = list.head; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, previous);
        order.emplace_back(n->time, n->data1);
        previous = n;
    }
    playback::clearQueue(list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.cursor, nullptr);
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
    playback::insertByTime(list, playback::makeNode(10, 0x90, 0, 0, 1));
    playback::insertByTime(list, playback::makeNode(0, 0x90, 1, 0, 1));
    playback::QueueNode* taken = playback::takeHead(list);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->data1, 1);
    EXPECT_EQ(list.cursor, nullptr);
    EXPECT_EQ(list.head->prev, nullptr);
    playback::deleteNode(list, taken);
    playback::insertByTime(list, playback::makeNode(5, 0x90, 2, 0, 1));
    taken = playback::takeHead(list);
    EXPECT_EQ(taken->data1, 2);
    EXPECT_EQ(list.cursor, nullptr);
    playback::deleteNode(list, taken);
    playback::insertByTime(list, playback::makeNode(20, 0x90, 3, 0, 1));
    taken = playback::takeHead(list);
    EXPECT_EQ(taken->data1, 0);
    EXPECT_NE(list.cursor, nullptr);
    playback::deleteNode(list, taken);
    playback::clearQueue(list);
    EXPECT_EQ(playback::takeHead(list), nullptr);
}

}  // namespace
