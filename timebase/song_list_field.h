// Storing a Lingo argument in a song list field and handing a field back, always as copies, so
// Lingo never holds a list that is part of the song.
#pragma once

#include "frame/host_services.h"
#include "frame/host_values.h"
#include "song/song_state.h"

namespace timebase {

// Replaces *field by a copy of source (null counts as VOID, which copies to an empty list); the
// copy is made before the old value is released. Returns the copy's result code.
moa::HostResult replaceWithCopy(song::SongState& song, moa::LingoValue* field,
                                const moa::LingoValue* source);

// A copy of field as the call's Lingo result. Returns the copy's result code.
moa::HostResult resultCopyOf(song::SongState& song, moa::CallRecord& call,
                             const moa::LingoValue* field);

}  // namespace timebase
