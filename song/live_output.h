// The one send path for everything the sequencer emits. Implemented by the device layer
// (playback/), which sits above the song model; declared here so the track methods can reach
// the output without knowing the device layer.
#pragma once

#include <cstdint>

namespace playback {

// Caller holds EngineLock. skipNotes drops note-on and note-off messages (muted tracks).
void sendShortMessage(int32_t status, int32_t data1, int32_t data2, bool skipNotes);

}  // namespace playback
