// A piano-roll picture of a song: one colour per track, bar lines, a legend.
#pragma once

#include <string>

#include "cli/song_summary.h"

namespace cli {

bool drawPianoRoll(const SongSummary& song, const std::string& title, const std::string& pngPath,
                   int width, int height, std::string* error);

}  // namespace cli
