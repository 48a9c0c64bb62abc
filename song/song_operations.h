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

// The most elements, at every depth together, that one copy holds: far above any real song, and
// what bounds the work of copying lists that share sublists many times over.
inline constexpr int64_t kMostCopiedElements = int64_t{1} << 27;

// Writes into *destination a new list copied from the linear list source without the element at
// the 1-based skipIndex (0: nothing left out). Every occurrence of a nested linear list is copied
// on its own, so no linear list is shared with the source or within the copy (a list met again
// inside itself becomes an empty list, so the copy holds no cycle); other values, property lists
// among them, are shared. kErrNoMemory, with *destination VOID, when the copy would hold more
// than kMostCopiedElements elements or the host cannot make or grow a list.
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
// Asks the transport to stop the song if it plays (or, with includeStopping, is already
// stopping): true when it did. A song still starting is left to start. Caller holds EngineLock.
bool stopSong(SongState& song, bool includeStopping);

}  // namespace song
