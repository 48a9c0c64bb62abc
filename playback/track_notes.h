// The notes of the mutable tracks as the player sends them. A muted track's note-ons are dropped,
// but a note it sent before the mute still ends: its note-off goes out. A note-off whose note-on
// a mute dropped stays back, so that a note of the same key from another track or the keyboard
// keeps sounding. Counted per track, channel and key; a note-on of velocity 0 is a note-off.
// Every operation expects EngineLock held.
#pragma once

#include <cstdint>

namespace playback {

// Whether the player sends this message of track (1-based) now; muted: the track's mute bit.
// Messages other than notes, and tracks beyond the mutable ones, follow the mute as before: only
// their notes are dropped while muted.
bool passTrackNote(int32_t track, int32_t status, int32_t data1, int32_t data2, bool muted);
// Nothing sounds any more (all notes off): every count is 0.
void forgetTrackNotes();

}  // namespace playback
