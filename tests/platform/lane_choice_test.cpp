// The lanes a render takes unasked: one for a light song, one more for each further share of
// voices, never more than the processors or the bound, and one for what is not a load.
#include "platform/synth/lane_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::synth::kVoicesPerLane;
using platform::synth::lanesForLoad;

TEST(LaneChoice, LanesFollowTheVoicesWithinTheProcessorsAndTheBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double voices;
        int32_t processors;
        int32_t most;
        int32_t lanes;
    } cases[] = {
        {0, 8, 4, 1},
        {-5, 8, 4, 1},
        {nan, 8, 4, 1},
        {kVoicesPerLane * 1.9, 8, 4, 1},
        {kVoicesPerLane * 2, 8, 4, 2},
        {kVoicesPerLane * 3.5, 8, 4, 3},
        {kVoicesPerLane * 40, 8, 4, 4},
        {kVoicesPerLane * 40, 2, 4, 2},
        {kVoicesPerLane * 40, 1, 4, 1},
        {kVoicesPerLane * 40, 0, 4, 1},
        {infinity, 64, 16, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lanesForLoad(c.voices, c.processors, c.most), c.lanes)
            << c.voices << " voices, " << c.processors << " processors, at most " << c.most;
    }
    EXPECT_GE(platform::synth::usableProcessors(), 1);
}

}  // namespace
