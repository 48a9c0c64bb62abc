// copyList into a value that releases itself: what a method stores from Lingo or hands to it.
#pragma once

#include "frame/lingo.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

// A deep copy of a linear list. Anything that is not a linear list (a missing argument included)
// has no elements to copy and gives an empty list.
inline frame::OwnedValue copyOf(SongState& song, const frame::Lingo& lingo,
                                const moa::LingoValue* source) {
    if (!lingo.isList(source)) return lingo.newList();
    frame::OwnedValue copy(lingo.values(), {});
    copyList(song, copy.out(), source, 0);
    return copy;
}

}  // namespace song
