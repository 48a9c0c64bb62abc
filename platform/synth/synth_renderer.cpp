#include "platform/synth/synth_renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/synth/normalized_settings.h"
#include "platform/synth/render_probe.h"

namespace platform::synth {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t saturatingFrames(double frames) {
    if (!(frames > -9.0e18)) return INT64_MIN / 2;
    if (frames > 9.0e18) return INT64_MAX / 2;
    return static_cast<int64_t>(std::floor(frames));
}

}  // namespace

SynthRenderer::SynthRenderer(fluid_synth_t* synth, TimedEventQueue& queue, int32_t sampleRate,
                             int32_t periodFrames)
    : synth_(synth),
      queue_(queue),
      sampleRate_(sampleRate),
      latencyFrames_(latencyFramesFor(periodFrames)),
      limiter_(sampleRate),
      left_(kMaxChunkFrames),
      right_(kMaxChunkFrames) {}

void SynthRenderer::anchorAt(uint64_t nowNs) {
    anchorNs_ = nowNs;
    anchorFrame_ = position_;
}

uint64_t SynthRenderer::timeOfFrame(uint64_t frame) const {
    const double offsetNs = (static_cast<double>(frame) - static_cast<double>(anchorFrame_)) *
                            kNsPerSecond / sampleRate_;
    const double time = static_cast<double>(anchorNs_) + offsetNs;
    if (!(time > 0.0)) return 0;
    if (time >= 1.8e19) return UINT64_MAX;
    return static_cast<uint64_t>(time);
}

int64_t SynthRenderer::targetFrame(uint64_t sendNs) const {
    const double sinceAnchorNs = static_cast<double>(sendNs) - static_cast<double>(anchorNs_);
    return static_cast<int64_t>(anchorFrame_) +
           saturatingFrames(sinceAnchorNs * sampleRate_ / kNsPerSecond) + latencyFrames_;
}

void SynthRenderer::render(float* left, float* right, int32_t frames) {
    while (frames > 0) {
        const int32_t chunk = std::min(frames, kMaxChunkFrames);
        renderChunk(left, right, chunk);
        left += chunk;
        right += chunk;
        frames -= chunk;
    }
}

void SynthRenderer::renderChunk(float* left, float* right, int32_t frames) {
    const int64_t blockStart = static_cast<int64_t>(position_);
    const int64_t blockEnd = blockStart + frames;
    int64_t cursor = blockStart;
    RenderProbe* probe = installedRenderProbe();
    for (;;) {
        if (!havePending_) havePending_ = queue_.pop(pending_);
        if (!havePending_) break;
        const int64_t target = targetFrame(pending_.sendNs);
        const int64_t nearestGrid = (target + kGridFrames / 2) / kGridFrames * kGridFrames;
        const int64_t applyAt = std::max(cursor, nearestGrid);
        if (applyAt >= blockEnd) break;  // belongs to a later block
        synthesize(static_cast<int32_t>(cursor - blockStart),
                   static_cast<int32_t>(applyAt - blockStart));
        cursor = applyAt;
        apply(pending_);
        queue_.markApplied();
        if (probe) {
            probe->record({pending_.sendNs, static_cast<uint64_t>(std::max<int64_t>(0, target)),
                           static_cast<uint64_t>(applyAt),
                           timeOfFrame(static_cast<uint64_t>(applyAt)), pending_.status,
                           pending_.data1, pending_.data2});
        }
        havePending_ = false;
    }
    synthesize(static_cast<int32_t>(cursor - blockStart), frames);
    for (int32_t i = 0; i < frames; ++i) {
        left_[static_cast<size_t>(i)] *= kMakeupGain;
        right_[static_cast<size_t>(i)] *= kMakeupGain;
    }
    limiter_.process(left_.data(), right_.data(), frames);
    std::copy(left_.begin(), left_.begin() + frames, left);
    std::copy(right_.begin(), right_.begin() + frames, right);
    position_ = static_cast<uint64_t>(blockEnd);
}

void SynthRenderer::synthesize(int32_t from, int32_t to) {
    if (to <= from) return;
    fluid_synth_write_float(synth_, to - from, left_.data(), from, 1, right_.data(), from, 1);
}

void SynthRenderer::apply(const TimedEvent& event) {
    const int channel = event.status & 0x0F;
    const int data1 = event.data1 & 0x7F;
    const int data2 = event.data2 & 0x7F;
    switch (event.status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth_, channel, data1);
            break;
        case 0x90:
            if (data2 == 0) {
                fluid_synth_noteoff(synth_, channel, data1);
            } else {
                fluid_synth_noteon(synth_, channel, data1, data2);
            }
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, channel, data1, data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, channel, data1, data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth_, channel, data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, channel, data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth_, channel, data1 | (data2 << 7));
            break;
        default:
            if (event.status == 0xFF) fluid_synth_system_reset(synth_);
            break;
    }
}

RenderTiming renderTiming(const SynthSettings& settings) {
    const SynthSettings used = normalizedSettings(settings);
    return {used.sampleRate, SynthRenderer::latencyFramesFor(used.periodFrames),
            SynthRenderer::kGridFrames, PeakLimiter(used.sampleRate).delayFrames()};
}

}  // namespace platform::synth
