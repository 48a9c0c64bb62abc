// A piano-roll picture of a song: one colour per track, bar lines, a legend.
#pragma once

#include <cairo.h>

#include <string>

#include "cli/song_summary.h"

namespace cli {

// The picture in memory (the caller destroys it), or null with the reason.
cairo_surface_t* renderPianoRoll(const SongSummary& song, const std::string& title, int width,
                                 int height, std::string* error);

// The picture as a PNG file, written beside pngPath and renamed into place when whole.
bool drawPianoRoll(const SongSummary& song, const std::string& title, const std::string& pngPath,
                   int width, int height, std::string* error);

}  // namespace cli
