// Where the synthesizer's output goes: the audio device, a WAV file or nowhere. A sink drives
// the renderer: it decides when a block is rendered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <fluidsynth.h>

#include "platform/clock.h"
#include "platform/synth/synth_renderer.h"

namespace platform::synth {

class AudioSink {
  public:
    virtual ~AudioSink() = default;
    // Statuses: 0 success, nonzero failure with the reason in error.
    virtual int32_t open(std::string& error) = 0;
    virtual int32_t start() = 0;
    // When stop returns, no block is being rendered.
    virtual int32_t stop() = 0;
    virtual void close() = 0;
    // The clock that the synthesizer's events are stamped with: the one the sink renders by.
    virtual Clock& clock() { return systemClock(); }
    // A recording holds nothing before the frame that an event sent at sendNs sounds at (the
    // render sink finds its start by its own clock and ignores this).
    virtual void recordFrom(uint64_t sendNs) { (void)sendNs; }
    // Whether the device went away (its server ended, it stopped taking sound) while open. The
    // call installed with onLost, before open, comes once, on a thread of its own, when it does.
    virtual bool lost() const { return false; }
    virtual void onLost(std::function<void()> lost) { (void)lost; }
};

// Our own thread, paced in real time; writes a WAV file at path, or discards when path is empty.
std::unique_ptr<AudioSink> createRenderThreadSink(SynthRenderer& renderer, std::string path,
                                                  int32_t periodFrames);
// A WAV file at path, rendered as fast as the machine allows with the render clock as the
// engine's clock, from the song's start; limitSeconds > 0 ends it there (before the tail).
std::unique_ptr<AudioSink> createFastRenderSink(SynthRenderer& renderer, std::string path,
                                                int32_t blockFrames, double limitSeconds);
// The default audio device through the synthesizer library's drivers, with our callback.
std::unique_ptr<AudioSink> createDeviceSink(SynthRenderer& renderer, fluid_settings_t* settings);

}  // namespace platform::synth
