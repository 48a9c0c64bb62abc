// The constructors of the backends, for the registry. ALSA's returns null when the sequencer is
// not available on this machine; JACK's never does, since its server may start later.
#pragma once

#include <memory>

#include "platform/midi/midi_backend.h"

namespace platform::midi {

std::unique_ptr<MidiBackend> createAlsaBackend();
std::unique_ptr<MidiBackend> createJackBackend();
std::unique_ptr<MidiBackend> createVirtualMidiBackend();

}  // namespace platform::midi
