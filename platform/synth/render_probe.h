// What a timing benchmark needs from the synthesizer: where each event landed in the rendered
// stream, against the time it was sent. Install a probe before sending; the render thread
// records into it without allocating or locking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/synth/synth_graph.h"

namespace platform::synth {

struct RenderedEvent {
    uint64_t sendNs;         // CLOCK_MONOTONIC when midiEvent was called
    uint64_t intendedFrame;  // stream frame of send time + the constant latency
    uint64_t renderedFrame;  // stream frame at which the synthesizer applied it
    uint64_t soundNs;        // the time renderedFrame stands for on the render timeline
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

class RenderProbe {
  public:
    explicit RenderProbe(size_t capacity = 65536);

    // Render thread only.
    void record(const RenderedEvent& event) noexcept;

    // What was recorded so far, oldest first; events past the capacity are only counted.
    std::vector<RenderedEvent> events() const;
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    size_t capacity_;
    std::unique_ptr<RenderedEvent[]> slots_;
    std::atomic<size_t> count_{0};
    std::atomic<uint64_t> dropped_{0};
};

// Process-wide; null removes it. The probe must outlive the graphs that render while it is in.
void installRenderProbe(RenderProbe* probe);
RenderProbe* installedRenderProbe();

// The constants of the render timeline for given settings. Each event is applied at its send
// time plus latencyFrames, moved to the nearest multiple of gridFrames (the synthesizer starts
// voices only at the boundaries of its internal blocks); the limiter delays the sound by a
// further limiterDelayFrames.
struct RenderTiming {
    int32_t sampleRate;
    int32_t latencyFrames;
    int32_t gridFrames;
    int32_t limiterDelayFrames;
};
RenderTiming renderTiming(const SynthSettings& settings);

}  // namespace platform::synth
