// A look-ahead peak limiter: every output sample stays within the ceiling, and the gain moves
// smoothly (a ramp over the look-ahead down, a slow exponential release up), so limiting never
// clicks. Stereo-linked. process() allocates nothing and runs on the audio thread.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::synth {

class PeakLimiter {
  public:
    // Just under -1 dBFS (0.8913), so that rounding to 16 bits cannot cross it.
    static constexpr float kDefaultCeiling = 0.89f;

    explicit PeakLimiter(double sampleRate, float ceiling = kDefaultCeiling,
                         double lookAheadMs = 2.0, double releaseMs = 100.0);

    // In place; left and right hold frames samples each.
    void process(float* left, float* right, int32_t frames);

    // The output lags the input by this many frames.
    int32_t delayFrames() const { return window_ - 1; }
    float ceiling() const { return ceiling_; }

  private:
    float ceiling_;
    int32_t window_;      // look-ahead in frames, at least 1
    double releaseStep_;  // fraction of the way back to unity gain per frame

    // Delay line of window_ - 1 frames (at least one slot, unused when the window is 1).
    std::vector<float> delayLeft_;
    std::vector<float> delayRight_;
    int32_t delayPosition_ = 0;

    // Sliding minimum of the required gain over the last window_ frames (a monotonic queue).
    std::vector<double> minimumValues_;
    std::vector<int64_t> minimumFrames_;
    int32_t minimumHead_ = 0;
    int32_t minimumSize_ = 0;

    // Moving average of the released gain over the last window_ frames.
    std::vector<double> averageRing_;
    int32_t averagePosition_ = 0;
    double averageSum_;
    int32_t framesSinceExactSum_ = 0;

    double releasedGain_ = 1.0;
    int64_t frame_ = 0;
};

}  // namespace platform::synth
