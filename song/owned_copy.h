// copyList into a value that releases itself: what a method stores from Lingo or hands to it.
#pragma once

#include "frame/host_values.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

// A deep copy of a linear list. Anything that is not a linear list (a missing argument included)
// has no elements to copy and gives an empty list. A copy that cannot be made (see copyList) is
// VOID, and lingo then says it ran out of memory.
inline frame::OwnedValue copyOf(SongState& song, const frame::HostValues& lingo,
                                const moa::LingoValue* source) {
    if (!lingo.isList(source)) return lingo.newList();
    frame::OwnedValue copy(lingo.values(), {});
    if (copyList(song, copy.out(), source, 0) != moa::kOk) lingo.noteOutOfMemory();
    return copy;
}

}  // namespace song
