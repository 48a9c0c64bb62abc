// The audio-thread side of the synthesizer: takes the queued events that fall into the block
// being rendered, renders the block in pieces between them so that each sounds at its send time
// plus one constant latency, and runs the limiter over the result. Allocates nothing after
// construction; only the audio thread calls render and anchorAt.
#pragma once

#include <fluidsynth.h>

#include <cstdint>
#include <vector>

#include "platform/synth/peak_limiter.h"
#include "platform/synth/timed_event_queue.h"

namespace platform::synth {

class SynthRenderer {
  public:
    // The synthesizer starts voices only at the boundaries of its internal blocks.
    static constexpr int32_t kGridFrames = 64;
    static constexpr int32_t kMaxChunkFrames = 4096;
    // The synthesizer runs at its own default gain and the level is made up before the
    // limiter. It ends a voice once the voice falls below its noise floor divided by its gain,
    // so a louder setting there only keeps inaudible voices alive (about a tenth more work for
    // an orchestral piece); made up after, they end 84 dB down instead of 90.
    static constexpr double kLibraryGain = 0.2;
    static constexpr float kMakeupGain = 2.0f;

    SynthRenderer(fluid_synth_t* synth, TimedEventQueue& queue, int32_t sampleRate,
                  int32_t periodFrames);

    // Two periods: the block rendered when its first event could still be sent is then always
    // late enough to hold it, with a period to spare for a late wake-up.
    static int32_t latencyFramesFor(int32_t periodFrames) { return 2 * periodFrames; }

    // From now on the next frame to render stands for the time nowNs.
    void anchorAt(uint64_t nowNs);
    // The time that a stream frame stands for.
    uint64_t timeOfFrame(uint64_t frame) const;
    // The stream frame that an event sent at sendNs sounds at.
    uint64_t soundingFrame(uint64_t sendNs) const {
        const int64_t frame = targetFrame(sendNs);
        return frame > 0 ? static_cast<uint64_t>(frame) : 0;
    }
    uint64_t position() const { return position_; }
    int32_t latencyFrames() const { return latencyFrames_; }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t limiterDelayFrames() const { return limiter_.delayFrames(); }
    // Voices still sounding (a release tail is over at none).
    int32_t activeVoices() const { return fluid_synth_get_active_voice_count(synth_); }

    void render(float* left, float* right, int32_t frames);

  private:
    void renderChunk(float* left, float* right, int32_t frames);
    void synthesize(int32_t from, int32_t to);
    int64_t targetFrame(uint64_t sendNs) const;
    void apply(const TimedEvent& event);

    fluid_synth_t* synth_;
    TimedEventQueue& queue_;
    int32_t sampleRate_;
    int32_t latencyFrames_;
    PeakLimiter limiter_;
    std::vector<float> left_;
    std::vector<float> right_;
    uint64_t position_ = 0;
    uint64_t anchorNs_ = 0;
    uint64_t anchorFrame_ = 0;
    TimedEvent pending_{};
    bool havePending_ = false;
};

}  // namespace platform::synth
