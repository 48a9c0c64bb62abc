// One client's life on one JACK server: its ports, its process callback, its sources and
// destinations. It ends with the server: once the server went away the client is dead, and a
// server that starts again needs a new session (platform/midi/jack/jack_backend.cpp makes it).
#pragma once

#include <memory>

#include "platform/midi/midi_backend.h"

namespace platform::midi {

class JackSession : public MidiBackend {
  public:
    // The server went away (it ended, died, or dropped us): nothing but the close touches the
    // client any more, and it lists no endpoints.
    virtual bool serverGone() const = 0;
};

// A session without its client yet; createClient opens it on the running server, never starting
// one.
std::unique_ptr<JackSession> createJackSession();

// Whether a JACK server runs and takes a client now. Asked quietly and never starting a server:
// one that is not there answers at once; one that is busy is asked up to three times.
bool jackServerAnswers();

}  // namespace platform::midi
