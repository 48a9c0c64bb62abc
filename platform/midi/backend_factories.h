// The constructors of the backends, for the registry. Each returns null when its MIDI system is
// not available on this machine (no sequencer device, no server answering).
#pragma once

#include <memory>

#include "platform/midi/midi_backend.h"

namespace platform::midi {

std::unique_ptr<MidiBackend> createAlsaBackend();
std::unique_ptr<MidiBackend> createJackBackend();
std::unique_ptr<MidiBackend> createVirtualMidiBackend();

}  // namespace platform::midi
