// The channel set-up of the playing song: the banks, programs and volumes that qxPlay sent and
// that the song, the scripts and the track methods changed since, one record per channel. An
// output that takes over while the song plays is sent it again, so the new device plays the
// song's instruments at its levels. Every operation expects EngineLock held.
#pragma once

#include <cstdint>

namespace playback {

// Forgets the set-up (qxPlay, before it sends the song's own).
void clearChannelSetup();
// Notes a message on its way to the output: bank selects, program changes and volumes count.
void noteChannelSetup(int32_t status, int32_t data1, int32_t data2);
// Sends the set-up again to the current output, when a song is starting or playing: for each
// channel its bank select (each half that was sent), program and volume, in that order.
void resendChannelSetup();

// Whether a message sets something of its channel that later notes sound with: every channel
// message but notes and a key's pressure. A start inside a song read as written begins with what
// such messages before it set.
bool setsChannelState(int32_t status);

}  // namespace playback
