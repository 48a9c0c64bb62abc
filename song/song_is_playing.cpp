#include "engine/engine.h"
#include "song/song_operations.h"

namespace song {

bool songIsPlaying(const SongState& song, bool includeStarting, bool includeStopping) {
    if (song.isPlayingSong == 0) return false;
    const int32_t state = engine::instance().transport.playState;
    return state == engine::kPlaying || (includeStarting && state == engine::kStarting) ||
           (includeStopping && state == engine::kStopping);
}

}  // namespace song
