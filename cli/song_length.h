// How long the music of a play or a render lasts: the one length that quill play shows, that
// quill render reports and that bounds a render, from the options as the command plays them.
#pragma once

#include "cli/play_setup.h"
#include "cli/song_summary.h"

namespace cli {

// Seconds from where the command starts the song (its tick 0, or --from's or the loop's first
// bar) to its last note's end, at --tempo when given, else by the file's tempo map; --seconds
// when that ends it first. A loop lasts --seconds, and without it has no end (infinity).
double musicSeconds(const SongSummary& summary, const PlayOptions& options);

// The tick at which the command starts the song: --from's bar, else the loop's first bar, else 0.
int64_t startTick(const SongSummary& summary, const PlayOptions& options);

}  // namespace cli
