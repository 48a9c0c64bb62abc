#include "engine/engine.h"
#include "song/song_operations.h"

namespace song {

bool stopSong(SongState& song, bool includeStopping) {
    if (!songIsPlaying(song, false, includeStopping)) return false;
    engine::requestStop();
    song.isPlayingSong = 0;
    return true;
}

}  // namespace song
