// Opening a song's MIDI file through the host's file and stream services.
#pragma once

#include "frame/host_services.h"
#include "song/song_state.h"

namespace timebase {

// Opens the file at the path value for reading as the song's file stream (the stream is set
// even when opening fails; the caller releases it). Returns 0, 1 when the file does not exist,
// or the failing service's result code.
moa::HostResult openSongFile(song::SongState& song, const moa::LingoValue* path);

}  // namespace timebase
