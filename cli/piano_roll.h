// A piano-roll picture of a song: one colour per track, bar lines by the song's own meter, a
// legend of every track and a key to what a note's brightness says of its velocity. Notes on the
// drum channel are marks on rows of their own, one a drum, named by the drums they play.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

#include "cli/canvas.h"
#include "cli/song_summary.h"

namespace cli {

struct RollView {
    int width = 1600;
    int height = 900;
    // The bars drawn, from 1, by the song's own time signatures; lastBar 0: to the song's end.
    int64_t firstBar = 1;
    int64_t lastBar = 0;
};

// Why the view cannot be drawn of the song ("" when it can): a size out of range, or bars that
// begin after the song's last.
std::string rollViewProblem(const SongSummary& song, const RollView& view);

// The picture onto a canvas of the view's size.
void drawRoll(Canvas& canvas, const SongSummary& song, const std::string& title,
              const RollView& view);

// The picture in memory (the caller destroys it), or null with the reason.
cairo_surface_t* renderPianoRoll(const SongSummary& song, const std::string& title,
                                 const RollView& view, std::string* error);

// The picture as a file: SVG when path ends in ".svg" (in any case), PNG otherwise; written
// beside path and renamed into place when whole. False with *error.
bool drawPianoRoll(const SongSummary& song, const std::string& title, const std::string& path,
                   const RollView& view, std::string* error);

}  // namespace cli
