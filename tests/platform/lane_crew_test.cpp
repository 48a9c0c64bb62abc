// The lane threads: every run calls the work once for each lane, lane 0 on the caller's thread,
// and returns only after all of them, with what they wrote visible.
#include "platform/synth/lane_crew.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::synth::LaneCrew;

TEST(LaneCrew, EachRunRendersEveryLaneOnceAndReturnsWhenAllAreDone) {
    for (const int lanes : {1, 2, 5}) {
        std::vector<long> written(static_cast<size_t>(lanes), 0);
        std::vector<std::thread::id> threads(static_cast<size_t>(lanes));
        long round = 0;
        LaneCrew crew(lanes, [&](int lane) {
            // Plain writes: the run's hand-over must order them before the caller reads them.
            written[static_cast<size_t>(lane)] += round;
            threads[static_cast<size_t>(lane)] = std::this_thread::get_id();
        });
        long expected = 0;
        for (round = 1; round <= 2000; ++round) {
            crew.run();
            expected += round;
            for (int lane = 0; lane < lanes; ++lane)
                ASSERT_EQ(written[static_cast<size_t>(lane)], expected)
                    << lanes << " lanes, lane " << lane << ", run " << round;
        }
        EXPECT_EQ(threads[0], std::this_thread::get_id());
        for (int lane = 1; lane < lanes; ++lane)
            EXPECT_NE(threads[static_cast<size_t>(lane)], std::this_thread::get_id());
    }
}

}  // namespace
