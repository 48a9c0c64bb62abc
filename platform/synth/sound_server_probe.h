// Whether a PulseAudio-compatible sound server (PulseAudio's own or PipeWire's) would take a
// stream now: asked within a bound, since a server without its session manager accepts the
// connection but never readies a stream, and the synthesizer's driver would wait far longer.
#pragma once

#include <chrono>
#include <string>

namespace platform::synth {

enum class ServerAnswer {
    kAbsent,    // no server to connect to
    kAnswered,  // a playback stream became ready
    kSilent,    // connected, but no stream was ready within the bound (or the stream failed)
};

struct ServerProbe {
    ServerAnswer answer = ServerAnswer::kAbsent;
    std::string server;  // the server's name and version, once connected ("PulseAudio (on
                         // PipeWire 0.3.65) 15.0.0")
};

ServerProbe probePulseServer(std::chrono::milliseconds bound);

}  // namespace platform::synth
