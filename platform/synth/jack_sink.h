// The synthesizer as a JACK client of its own: two output ports, "left" and "right", rendered in
// the server's process callback and connected where the user asks (QUILL_JACK_CONNECT). The
// client is opened before the synthesizer is made, so that the synthesizer runs at the server's
// rate and renders one server period at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/synth/audio_sink.h"

namespace platform::synth {

class JackSink : public AudioSink {
  public:
    // What a failed open says, and whether the server was there but did not answer in time.
    struct Failure {
        std::string reason;
        bool timedOut = false;
    };

    // Opens a client named clientName (the server numbers it when the name is taken) on the
    // running server, waiting at most boundMs for it; null with the failure otherwise. Nothing
    // is rendered until attach, open and start.
    static std::unique_ptr<JackSink> connect(const std::string& clientName, int32_t boundMs,
                                             Failure& failure);

    virtual int32_t sampleRate() const = 0;
    virtual int32_t bufferFrames() const = 0;
    // The renderer the callback renders with; called once, before open.
    virtual void attach(SynthRenderer& renderer) = 0;
    // The client's name as the server gave it, and the ports' full names.
    virtual std::string clientName() const = 0;
};

// Where QUILL_JACK_CONNECT (unset or empty: the system's playback ports; "none": nowhere; else a
// port name pattern, a regular expression as JACK reads it) sends the synthesizer's ports.
struct JackConnectPlan {
    bool connect = true;
    std::string pattern;  // empty: the physical playback ports
};
JackConnectPlan jackConnectPlan(const char* setting);

}  // namespace platform::synth
