// The limiter on synthetic signals: the ceiling holds for anything, quiet signals pass untouched,
// and the gain never jumps.
#include "platform/synth/peak_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using platform::synth::PeakLimiter;

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> signal(int frames, const std::function<float(int)>& at) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = at(i);
    return samples;
}

float sine(int i, double amplitude, double hz = 440.0) {
    return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / kRate));
}

// Runs left and right through a fresh limiter in blocks of odd sizes.
void limit(PeakLimiter& limiter, std::vector<float>& left, std::vector<float>& right) {
    size_t done = 0;
    int block = 1;
    while (done < left.size()) {
        const size_t n = std::min(left.size() - done, static_cast<size_t>(block));
        limiter.process(left.data() + done, right.data() + done, static_cast<int32_t>(n));
        done += n;
        block = block * 3 % 1000 + 1;
    }
}

TEST(PeakLimiter, EverySampleStaysWithinTheCeiling) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<float(int)> left;
        std::function<float(int)> right;
    };
    const Case cases[] = {
        {"loud sine", [](int i) { return sine(i, 4.0); }, [](int i) { return sine(i, 4.0); }},
        {"one loud channel", [](int i) { return sine(i, 0.2); },
         [](int i) { return sine(i, 9.0); }},
        {"isolated spikes", [](int i) { return i % 1000 == 500 ? 30.0f : 0.1f; },
         [](int i) { return i % 777 == 3 ? -30.0f : 0.0f; }},
        {"full-scale square", [](int i) { return (i / 50) % 2 ? 1.0f : -1.0f; },
         [](int) { return 1.0f; }},
        {"bursts", [](int i) { return sine(i, (i / 2000) % 2 ? 6.0 : 0.3, 3000.0); },
         [](int i) { return sine(i, (i / 3100) % 2 ? 0.1 : 5.0, 50.0); }},
        {"non-finite", [=](int i) { return i % 3 ? inf : nan; }, [=](int) { return -inf; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeakLimiter limiter(kRate);
        std::vector<float> left = signal(20000, c.left);
        std::vector<float> right = signal(20000, c.right);
        limit(limiter, left, right);
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "frame " << i;
            ASSERT_LE(std::fabs(left[i]), 0.891f) << "frame " << i;
            ASSERT_LE(std::fabs(right[i]), 0.891f) << "frame " << i;
        }
    }
}

TEST(PeakLimiter, QuietSignalPassesUnchangedAfterTheLookAhead) {
    PeakLimiter limiter(kRate);
    const int delay = limiter.delayFrames();
    EXPECT_GT(delay, 0);
    std::vector<float> left = signal(5000, [](int i) { return sine(i, 0.85); });
    std::vector<float> right = signal(5000, [](int i) { return sine(i, -0.5, 97.0); });
    const std::vector<float> originalLeft = left;
    const std::vector<float> originalRight = right;
    limit(limiter, left, right);
    for (int i = 0; i < delay; ++i)
        EXPECT_EQ(left[static_cast<size_t>(i)], 0.0f);
    for (size_t i = static_cast<size_t>(delay); i < left.size(); ++i) {
        ASSERT_FLOAT_EQ(left[i], originalLeft[i - static_cast<size_t>(delay)]) << "frame " << i;
        ASSERT_FLOAT_EQ(right[i], originalRight[i - static_cast<size_t>(delay)]) << "frame " << i;
    }
}

TEST(PeakLimiter, GainMovesSmoothlyIntoAndOutOfLimiting) {
    // A quiet sine that turns loud and quiet again: the applied gain (output over the delayed
    // input) must ramp, not step, both ways.
    PeakLimiter limiter(kRate);
    const int delay = limiter.delayFrames();
    const auto amplitude = [](int i) { return i >= 10000 && i < 20000 ? 3.0 : 0.5; };
    std::vector<float> left = signal(40000, [&](int i) { return sine(i, amplitude(i), 200.0); });
    std::vector<float> right = left;
    const std::vector<float> input = left;
    limit(limiter, left, right);
    // The look-ahead ramp takes about 2 ms (88 frames) from unity to the limiting gain, so a
    // per-frame step of at most 0.012 allows the ramp and catches a switched gain.
    double previousGain = 1.0;
    size_t previousFrame = static_cast<size_t>(delay);
    double smallestGain = 1.0;
    for (size_t i = static_cast<size_t>(delay); i < left.size(); ++i) {
        const float in = input[i - static_cast<size_t>(delay)];
        if (std::fabs(in) < 0.2f) continue;  // the ratio is only meaningful away from zero
        const double gain = left[i] / in;
        const double allowed = 0.012 * static_cast<double>(i - previousFrame);
        ASSERT_LE(std::fabs(gain - previousGain), allowed) << "gain jumps at frame " << i;
        previousGain = gain;
        previousFrame = i;
        smallestGain = std::min(smallestGain, gain);
    }
    EXPECT_LT(smallestGain, 0.89 / 3.0 + 0.01);
    EXPECT_NEAR(previousGain, 1.0, 0.01) << "gain recovers after the loud part";
}

}  // namespace
