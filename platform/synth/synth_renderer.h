// The audio-thread side of the synthesizer: takes the queued events that fall into the block
// being rendered, renders the block in pieces between them so that each sounds at its send time
// plus one constant latency, and runs the limiter over the result. A render may share the notes
// out over several synthesizers, its lanes, rendered side by side on threads of their own and
// summed (platform/synth/voice_router.h). Allocates nothing after construction; only the audio
// thread calls render and anchorAt.
//
// A renderer may start before its synthesizers have their SoundFont (it is loaded on another
// thread while they are not touched): until startSounding, each chunk is silence and keeps the
// events it takes, in their order, and the first chunk after applies them all at its start. So
// the channel set-up sent before the load (programs, controllers, bends) is in place when the
// first note sounds, and a note sent during the load sounds late by what remains of it.
#pragma once

#include <fluidsynth.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/synth/lane_crew.h"
#include "platform/synth/peak_limiter.h"
#include "platform/synth/timed_event_queue.h"
#include "platform/synth/voice_router.h"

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

    // Events that one chunk applies at most; a burst beyond it ends the chunk early.
    static constexpr size_t kMaxChunkEvents = 4096;
    // Events kept while the SoundFont loads; beyond them the rest wait in the queue.
    static constexpr size_t kMaxHeldEvents = 16384;

    // lanes: the synthesizers, at least one, all with the same settings and SoundFont; the
    // renderer does not own them. sounding: whether they have their SoundFont already.
    // latencyFrames: from an event's send time to its sound; 0 for latencyFramesFor(periodFrames).
    SynthRenderer(std::vector<fluid_synth_t*> lanes, TimedEventQueue& queue, int32_t sampleRate,
                  int32_t periodFrames, bool sounding = true, int32_t latencyFrames = 0);

    // More lanes, each with its SoundFont, before the first chunk is rendered (a render chooses
    // how many once it knows the song). The audio thread must not be rendering.
    void addLanes(const std::vector<fluid_synth_t*>& lanes);
    int32_t laneCount() const { return static_cast<int32_t>(lanes_.size()); }

    // The lanes have their SoundFont: the next chunk applies the events kept so far and sounds.
    // Called once, from any thread, after the last touch of the lanes there.
    void startSounding() { sounding_.store(true, std::memory_order_release); }
    bool sounding() const { return sounding_.load(std::memory_order_acquire); }

    // Two periods: the block rendered when its first event could still be sent is then always
    // late enough to hold it, with a period to spare for a late wake-up.
    static int32_t latencyFramesFor(int32_t periodFrames) { return 2 * periodFrames; }
    // A sink that anchors every block at the exact time its device cycle began (JACK) needs one
    // period only: everything sent during a cycle falls into the block after it.
    static int32_t anchoredLatencyFramesFor(int32_t periodFrames) { return periodFrames; }

    // From now on the next frame to render stands for the time nowNs.
    void anchorAt(uint64_t nowNs);
    // For a device's callback, at its time nowNs before it renders: the timeline restarts there
    // when asked (the stream just began) or when the callback comes later than a period after
    // its frame's time (the device stalled).
    void followClock(uint64_t nowNs, bool restart);
    // The time that a stream frame stands for.
    uint64_t timeOfFrame(uint64_t frame) const;
    // The stream frame that an event sent at sendNs sounds at.
    uint64_t soundingFrame(uint64_t sendNs) const {
        const int64_t frame = targetFrame(sendNs);
        return frame > 0 ? static_cast<uint64_t>(frame) : 0;
    }
    uint64_t position() const { return position_; }
    // Any thread: what the audio thread renders with now.
    int32_t latencyFrames() const { return latencyFrames_.load(std::memory_order_relaxed); }
    int32_t periodFrames() const { return periodFrames_.load(std::memory_order_relaxed); }
    // The device's period changed (a JACK server's buffer size, while it plays): the next frame
    // to render keeps its time, and events from now on sound latencyFrames after they were sent.
    // Audio thread only.
    void followPeriod(int32_t periodFrames, int32_t latencyFrames);
    int32_t sampleRate() const { return sampleRate_; }
    // The level before the limiter, as a factor of the one made up (1: as made).
    void setGain(double gain) { makeupGain_ = static_cast<float>(gain) * kMakeupGain; }
    int32_t limiterDelayFrames() const { return limiter_.delayFrames(); }
    // Voices still sounding (a release tail is over at none).
    int32_t activeVoices() const;

    void render(float* left, float* right, int32_t frames);

  private:
    struct Lane {
        fluid_synth_t* synth;
        std::vector<float> left;
        std::vector<float> right;
    };
    // An event of the chunk, the frame in the chunk it is applied at and the lane it goes to.
    struct Placed {
        int32_t frame;
        int32_t lane;  // or VoiceRouter::kEveryLane
        TimedEvent event;
    };

    // Renders up to frames frames and returns how many (fewer when a burst fills the chunk).
    int32_t renderChunk(float* left, float* right, int32_t frames);
    // A chunk before the SoundFont: keeps the events that fall into it, renders silence.
    int32_t holdChunk(float* left, float* right, int32_t frames);
    void applyHeld();
    void renderLane(int lane);
    int64_t targetFrame(uint64_t sendNs) const;
    static void apply(fluid_synth_t* synth, const TimedEvent& event);

    TimedEventQueue& queue_;
    int32_t sampleRate_;
    float makeupGain_ = kMakeupGain;
    std::atomic<int32_t> latencyFrames_;
    std::atomic<int32_t> periodFrames_;
    uint64_t periodNs_;
    PeakLimiter limiter_;
    std::vector<Lane> lanes_;
    VoiceRouter router_;
    std::vector<int32_t> load_;
    std::vector<Placed> placed_;
    size_t placedCount_ = 0;
    int32_t chunkFrames_ = 0;
    std::unique_ptr<LaneCrew> crew_;  // with more than one lane
    uint64_t position_ = 0;
    uint64_t anchorNs_ = 0;
    uint64_t anchorFrame_ = 0;
    TimedEvent pending_{};
    bool havePending_ = false;
    std::atomic<bool> sounding_;
    bool heldApplied_ = false;  // render thread only: the kept events went to the lanes
    std::vector<TimedEvent> held_;
};

}  // namespace platform::synth
