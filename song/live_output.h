// Where the track methods send the messages they make heard at once (a volume change while
// playing, a channel-1 program). The song model sits under the device layer, so it knows only
// this seam: the engine installs the device layer's send path when it starts, and until then
// the messages go nowhere, as they would with no device open.
#pragma once

#include <cstdint>

namespace song {

// skipNotes drops note-on and note-off messages (muted tracks).
using LiveOutput = void (*)(int32_t status, int32_t data1, int32_t data2, bool skipNotes);

void installLiveOutput(LiveOutput output);

// Caller holds EngineLock.
void sendLive(int32_t status, int32_t data1, int32_t data2);

}  // namespace song
