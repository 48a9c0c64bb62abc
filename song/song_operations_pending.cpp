// Placeholders until the shared song operations land. Delete when implemented.
#include "song/song_operations.h"

namespace song {

void initSongFields(SongState&) {}
void releaseSongFields(SongState&) {}
moa::HostResult appendTrack(SongState&, int32_t, int32_t, int32_t, int32_t, const char*) { return moa::kOk; }
moa::HostResult copyList(SongState&, moa::LingoValue*, const moa::LingoValue*, int32_t) { return moa::kOk; }
moa::HostResult listWithout(SongState&, moa::LingoValue*, const moa::LingoValue*, int32_t) { return moa::kOk; }
int32_t positionToTick(SongState&, const moa::LingoValue*) { return 0; }
void resetSong(SongState&) {}
bool songIsPlaying(const SongState&, bool, bool) { return false; }

}  // namespace song
