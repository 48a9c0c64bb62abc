// The shared song operations. Callers hold EngineLock.
#pragma once

#include <cstdint>

#include "frame/host_services.h"
#include "song/song_state.h"

namespace song {

// Creates the song lists of a new instance (all empty) and zeroes the counters.
void initSongFields(SongState& song);
// Releases every song list (instance destruction).
void releaseSongFields(SongState& song);

// Adds one track at the end. name null means "".
moa::HostResult appendTrack(SongState& song, int32_t volume, int32_t mute, int32_t programChange,
                            int32_t channel, const char* name);

// Writes into *destination a new list copied from the linear list source without the element at
// the 1-based skipIndex (0: nothing left out). Nested linear lists are copied, each source list
// once (shared sublists stay shared; a list met again inside itself becomes an empty list, so the
// copy holds no cycle); other values are shared.
moa::HostResult copyList(SongState& song, moa::LingoValue* destination,
                         const moa::LingoValue* source, int32_t skipIndex);

// A removal: a new list holding the elements of source except the one at skipIndex, the
// remaining elements being the same objects (parts stay the objects that `parts` holds).
moa::HostResult listWithout(SongState& song, moa::LingoValue* destination,
                            const moa::LingoValue* source, int32_t skipIndex);

// The absolute tick of a start position [bar, beat, sixteenth, tick], never negative.
int32_t positionToTick(SongState& song, const moa::LingoValue* position);

// Returns the song to its empty state.
void resetSong(SongState& song);

// True when this song is the one being played and the transport is Playing, or Starting with
// includeStarting, or Stopping with includeStopping.
bool songIsPlaying(const SongState& song, bool includeStarting, bool includeStopping);

}  // namespace song
