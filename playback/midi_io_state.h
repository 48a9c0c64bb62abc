// The device layer's record in the engine.
#pragma once

#include "engine/midi_io_state.h"

namespace playback {

using engine::MidiIO;

MidiIO& midiIO();

}  // namespace playback
