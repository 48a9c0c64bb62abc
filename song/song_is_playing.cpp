#include "frame/engine_state.h"
#include "song/song_operations.h"

namespace song {

bool songIsPlaying(const SongState& song, bool includeStarting, bool includeStopping) {
    if (song.isPlayingSong == 0) return false;
    const int32_t state = frame::engine().playState;
    return state == frame::kPlaying || (includeStarting && state == frame::kStarting) ||
           (includeStopping && state == frame::kStopping);
}

}  // namespace song
