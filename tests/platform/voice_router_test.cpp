// Where the router sends each message of a render over several lanes: named sequences of
// messages, each with the lanes' loads at that moment and the lane it must go to.
#include "platform/synth/voice_router.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::synth::VoiceRouter;

constexpr int kEvery = VoiceRouter::kEveryLane;

struct Step {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    std::array<int32_t, 3> load;
    int lane;
};

struct Case {
    std::string name;
    int lanes;
    std::vector<Step> steps;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"a free key goes to the least busy lane, the first of equals",
         3,
         {{0x90, 60, 100, {5, 2, 7}, 1},
          {0x90, 62, 100, {5, 9, 1}, 2},
          {0x90, 64, 100, {4, 4, 4}, 0}}},
        {"a held key struck again goes where it sounds; once released it is free",
         2,
         {{0x90, 60, 100, {0, 9}, 0},
          {0x90, 60, 90, {9, 0}, 0},
          {0x80, 60, 0, {9, 0}, kEvery},
          {0x90, 60, 80, {9, 0}, 1},
          {0x90, 60, 0, {0, 9}, kEvery},  // a note-on of velocity 0 is a note-off
          {0x90, 60, 80, {0, 9}, 0}}},
        {"keys are held per channel",
         2,
         {{0x90, 60, 100, {0, 9}, 0}, {0x91, 60, 100, {9, 0}, 1}, {0x90, 60, 100, {9, 0}, 0}}},
        {"everything but a note-on goes to every lane",
         2,
         {{0xB0, 64, 127, {0, 9}, kEvery},
          {0xC0, 5, 0, {0, 9}, kEvery},
          {0xE0, 0, 64, {0, 9}, kEvery},
          {0xA0, 60, 10, {0, 9}, kEvery},
          {0xD0, 10, 0, {0, 9}, kEvery},
          {0xFF, 0, 0, {0, 9}, kEvery}}},
        {"the drum channel stays in the lane of its first note",
         2,
         {{0x99, 42, 100, {3, 0}, 1},
          {0x89, 42, 0, {3, 0}, kEvery},
          {0x99, 46, 100, {0, 9}, 1},
          {0x98, 46, 100, {0, 9}, 0}}},
        {"portamento keeps the channel in the lane of its last note until it is off",
         2,
         {{0x90, 60, 100, {9, 0}, 1},
          {0x80, 60, 0, {9, 0}, kEvery},
          {0xB0, 65, 127, {9, 0}, kEvery},
          {0x90, 64, 100, {0, 9}, 1},
          {0x80, 64, 0, {0, 9}, kEvery},
          {0xB0, 65, 0, {0, 9}, kEvery},
          {0x90, 67, 100, {0, 9}, 0}}},
        {"a portamento control holds the channel for its next note only",
         2,
         {{0x90, 60, 100, {9, 0}, 1},
          {0xB0, 84, 60, {0, 9}, kEvery},
          {0x90, 64, 100, {0, 9}, 1},
          {0x90, 67, 100, {0, 9}, 0}}},
        {"mono mode keeps the channel together until poly mode",
         2,
         {{0x90, 60, 100, {9, 0}, 1},
          {0xB0, 126, 1, {0, 9}, kEvery},
          {0x90, 64, 100, {0, 9}, 1},
          {0xB0, 127, 0, {0, 9}, kEvery},
          {0x90, 67, 100, {0, 9}, 0}}},
        {"resetting controllers ends portamento",
         2,
         {{0x90, 60, 100, {9, 0}, 1},
          {0xB0, 65, 127, {0, 9}, kEvery},
          {0xB0, 121, 0, {0, 9}, kEvery},
          {0x90, 64, 100, {0, 9}, 0}}},
        {"all notes off and all sound off release the channel's held keys",
         2,
         {{0x90, 60, 100, {0, 9}, 0},
          {0xB0, 123, 0, {9, 0}, kEvery},
          {0x90, 60, 100, {9, 0}, 1},
          {0xB0, 120, 0, {0, 9}, kEvery},
          {0x90, 60, 100, {0, 9}, 0}}},
        {"a system reset forgets held keys and the drum channel's lane",
         2,
         {{0x90, 60, 100, {0, 9}, 0},
          {0x99, 36, 100, {0, 9}, 0},
          {0xFF, 0, 0, {9, 0}, kEvery},
          {0x90, 60, 100, {9, 0}, 1},
          {0x99, 36, 100, {9, 0}, 1}}},
        {"with one lane every note-on goes to it",
         1,
         {{0x90, 60, 100, {7}, 0}, {0x99, 36, 100, {0}, 0}, {0x80, 60, 0, {0}, kEvery}}},
    };
    return table;
}

TEST(VoiceRouter, SendsEachMessageWhereOneSynthesizerWouldHaveActedOnIt) {
    for (const Case& c : cases()) {
        VoiceRouter router(c.lanes);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_EQ(router.route(step.status, step.data1, step.data2, step.load.data()),
                      step.lane)
                << c.name << ", message " << i + 1;
        }
    }
}

TEST(VoiceRouter, LaneCountsOutsideTheRangeAreBroughtIntoIt) {
    EXPECT_EQ(VoiceRouter(0).lanes(), 1);
    EXPECT_EQ(VoiceRouter(-5).lanes(), 1);
    EXPECT_EQ(VoiceRouter(1000).lanes(), 127);
}

}  // namespace
