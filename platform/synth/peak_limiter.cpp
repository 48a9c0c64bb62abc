#include "platform/synth/peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace platform::synth {

namespace {

float finiteOrSilent(float sample) {
    return std::isfinite(sample) ? sample : 0.0f;
}

}  // namespace

PeakLimiter::PeakLimiter(double sampleRate, float ceiling, double lookAheadMs, double releaseMs)
    : ceiling_(ceiling > 0.0f && ceiling <= 1.0f ? ceiling : kDefaultCeiling) {
    const double rate = sampleRate >= 1000.0 && sampleRate <= 1.0e6 ? sampleRate : 44100.0;
    const double lookAheadFrames = std::clamp(lookAheadMs, 0.0, 100.0) * rate / 1000.0;
    window_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(lookAheadFrames)));
    const double releaseFrames = std::max(1.0, std::clamp(releaseMs, 0.0, 10000.0) * rate / 1000.0);
    releaseStep_ = 1.0 - std::exp(-1.0 / releaseFrames);
    const size_t delaySlots = static_cast<size_t>(std::max<int32_t>(1, window_ - 1));
    delayLeft_.assign(delaySlots, 0.0f);
    delayRight_.assign(delaySlots, 0.0f);
    minimumValues_.assign(static_cast<size_t>(window_), 1.0);
    minimumFrames_.assign(static_cast<size_t>(window_), 0);
    averageRing_.assign(static_cast<size_t>(window_), 1.0);
    averageSum_ = static_cast<double>(window_);
}

// Why this never overshoots: the gain applied to the sample that entered window_ - 1 frames ago
// is the mean of the released gains of the last window_ frames. Each of those is at most the
// minimum of the required gains over the window_ frames before it, and every one of those
// minimum windows contains that sample, so the mean is at most the gain that sample requires.
void PeakLimiter::process(float* left, float* right, int32_t frames) {
    const int32_t window = window_;
    const bool delayed = window > 1;
    for (int32_t i = 0; i < frames; ++i) {
        const float inLeft = finiteOrSilent(left[i]);
        const float inRight = finiteOrSilent(right[i]);
        const double peak = std::max(std::fabs(inLeft), std::fabs(inRight));
        const double required = peak > ceiling_ ? ceiling_ / peak : 1.0;

        // Sliding minimum: expire what left the window, then drop values that can no longer be
        // the minimum, then append.
        while (minimumSize_ > 0 &&
               minimumFrames_[static_cast<size_t>(minimumHead_)] <= frame_ - window) {
            minimumHead_ = (minimumHead_ + 1) % window;
            --minimumSize_;
        }
        while (minimumSize_ > 0) {
            const int32_t last = (minimumHead_ + minimumSize_ - 1) % window;
            if (minimumValues_[static_cast<size_t>(last)] < required) break;
            --minimumSize_;
        }
        const int32_t tail = (minimumHead_ + minimumSize_) % window;
        minimumValues_[static_cast<size_t>(tail)] = required;
        minimumFrames_[static_cast<size_t>(tail)] = frame_;
        ++minimumSize_;
        const double minimum = minimumValues_[static_cast<size_t>(minimumHead_)];

        releasedGain_ = std::min(minimum, releasedGain_ + (1.0 - releasedGain_) * releaseStep_);

        averageSum_ += releasedGain_ - averageRing_[static_cast<size_t>(averagePosition_)];
        averageRing_[static_cast<size_t>(averagePosition_)] = releasedGain_;
        averagePosition_ = (averagePosition_ + 1) % window;
        if (++framesSinceExactSum_ >= 4096) {
            // The running sum drifts by rounding; start it afresh now and then.
            averageSum_ = std::accumulate(averageRing_.begin(), averageRing_.end(), 0.0);
            framesSinceExactSum_ = 0;
        }
        const double gain = std::min(1.0, averageSum_ / window);

        float outLeft = inLeft;
        float outRight = inRight;
        if (delayed) {
            const size_t slot = static_cast<size_t>(delayPosition_);
            outLeft = delayLeft_[slot];
            outRight = delayRight_[slot];
            delayLeft_[slot] = inLeft;
            delayRight_[slot] = inRight;
            delayPosition_ = (delayPosition_ + 1) % (window - 1);
        }
        // The clamp only ever catches rounding in the last bit.
        left[i] = std::clamp(static_cast<float>(outLeft * gain), -ceiling_, ceiling_);
        right[i] = std::clamp(static_cast<float>(outRight * gain), -ceiling_, ceiling_);
        ++frame_;
    }
}

}  // namespace platform::synth
