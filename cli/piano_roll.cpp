#include "cli/piano_roll.h"

#include "cli/meter.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/escaped_text.h"
#include "cli/output_file.h"

namespace cli {

namespace {

struct Colour {
    double r, g, b;
};

// Distinct hues that stay readable on the dark background.
constexpr Colour kPalette[] = {
    {0.96, 0.55, 0.24}, {0.35, 0.70, 0.95}, {0.55, 0.85, 0.40}, {0.93, 0.36, 0.47},
    {0.75, 0.55, 0.95}, {0.98, 0.85, 0.30}, {0.30, 0.85, 0.80}, {0.95, 0.50, 0.80},
    {0.60, 0.75, 0.45}, {0.85, 0.65, 0.45}, {0.50, 0.55, 0.95}, {0.95, 0.70, 0.60},
};
constexpr int kPaletteSize = sizeof kPalette / sizeof kPalette[0];

const char* const kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

std::string noteName(int pitch) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%d", kNoteNames[pitch % 12], pitch / 12 - 1);
    return name;
}

cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<OutputFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

cairo_surface_t* renderPianoRoll(const SongSummary& song, const std::string& title, int width,
                                 int height, std::string* error) {
    if (width < 200 || height < 150 || width > 20000 || height > 20000) {
        *error = "the picture must be between 200x150 and 20000x20000 pixels";
        return nullptr;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);

    // Background.
    cairo_set_source_rgb(cr, 0.11, 0.12, 0.14);
    cairo_paint(cr);

    int lowest = 127;
    int highest = 0;
    for (const auto& note : song.notes) {
        lowest = std::min(lowest, note.pitch);
        highest = std::max(highest, note.pitch);
    }
    if (song.notes.empty()) {
        lowest = 48;
        highest = 72;
    }
    lowest = std::max(0, lowest - 2);
    highest = std::min(127, highest + 2);

    const double left = 48;
    const double top = 34;
    const double legendWidth = std::min(220.0, width * 0.25);
    const double right = width - legendWidth - 12;
    const double bottom = height - 26;
    const double rollWidth = std::max(1.0, right - left);
    const double rollHeight = std::max(1.0, bottom - top);
    const int64_t endTick = std::max<int64_t>(song.endTick, song.ticksPerBar());
    const double xPerTick = rollWidth / static_cast<double>(endTick);
    const double rowHeight = rollHeight / (highest - lowest + 1);

    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    // Rows: black keys a little darker, each C labelled.
    for (int pitch = lowest; pitch <= highest; ++pitch) {
        const double y = bottom - (pitch - lowest + 1) * rowHeight;
        const int inOctave = pitch % 12;
        const bool black =
            inOctave == 1 || inOctave == 3 || inOctave == 6 || inOctave == 8 || inOctave == 10;
        cairo_set_source_rgb(cr, black ? 0.14 : 0.17, black ? 0.15 : 0.18, black ? 0.17 : 0.21);
        cairo_rectangle(cr, left, y, rollWidth, rowHeight);
        cairo_fill(cr);
        if (inOctave == 0 && rowHeight * 12 >= 24) {
            cairo_set_source_rgb(cr, 0.65, 0.67, 0.70);
            cairo_set_font_size(cr, 10);
            cairo_move_to(cr, 6, y + rowHeight - 1);
            cairo_show_text(cr, noteName(pitch).c_str());
        }
    }

    // Bar lines by the song's own meter, every fourth one and each meter change brighter, with
    // bar numbers below. At most one line per pixel column however long the song: past a line,
    // the next is the first bar that starts in a later column.
    const Meter meter = Meter::fromList(song.timeSignatures);
    const int64_t bars = meter.barCount(endTick);
    const int64_t labelEvery =
        std::max<int64_t>(1, bars / std::max(1, static_cast<int>(rollWidth / 40)));
    int64_t lastLabel = -1;
    size_t nextChange = 0;
    for (int64_t bar = 1; bar <= bars + 1;) {
        const int64_t tick = meter.barStart(bar);
        const double x = left + static_cast<double>(tick) * xPerTick;
        if (x > right + 0.5) break;
        bool changes = false;
        while (nextChange < meter.changes().size() && meter.changes()[nextChange].bar <= bar)
            changes = meter.changes()[nextChange++].bar == bar && bar > 1;
        const bool strong = (bar - 1) % 4 == 0 || changes;
        cairo_set_source_rgba(cr, 0.8, 0.82, 0.86, strong ? 0.45 : 0.18);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, x + 0.5, top);
        cairo_line_to(cr, x + 0.5, bottom);
        cairo_stroke(cr);
        if (bar <= bars && (bar - 1) / labelEvery > lastLabel) {
            lastLabel = (bar - 1) / labelEvery;
            cairo_set_source_rgb(cr, 0.65, 0.67, 0.70);
            cairo_set_font_size(cr, 10);
            cairo_move_to(cr, x + 2, bottom + 14);
            cairo_show_text(cr, std::to_string(bar).c_str());
        }
        const double nextColumn = std::floor(x) + 1.0;
        const auto nextTick = static_cast<int64_t>(std::min(
            std::ceil((nextColumn - left) / xPerTick), static_cast<double>(INT64_MAX / 2)));
        int64_t next = meter.barAt(nextTick);
        if (meter.barStart(next) < nextTick) ++next;
        bar = std::max(bar + 1, next);
    }

    // Notes, one colour per track, brighter for louder notes.
    for (const auto& note : song.notes) {
        const Colour& c = kPalette[(note.track - 1) % kPaletteSize];
        const double x = left + static_cast<double>(note.startTick) * xPerTick;
        const double w =
            std::max(1.5, static_cast<double>(note.endTick - note.startTick) * xPerTick);
        const double y = bottom - (note.pitch - lowest + 1) * rowHeight;
        const double alpha = 0.55 + 0.45 * std::clamp(note.velocity / 127.0, 0.0, 1.0);
        cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
        cairo_rectangle(cr, x, y + 0.5, w, std::max(1.0, rowHeight - 1));
        cairo_fill(cr);
    }

    // Title and legend.
    cairo_set_source_rgb(cr, 0.92, 0.93, 0.95);
    cairo_set_font_size(cr, 15);
    cairo_move_to(cr, left, 22);
    cairo_show_text(cr, title.c_str());

    double legendY = top + 4;
    cairo_set_font_size(cr, 12);
    for (const auto& track : song.tracks) {
        if (legendY > bottom - 10) break;
        const Colour& c = kPalette[(track.number - 1) % kPaletteSize];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, right + 14, legendY, 12, 12);
        cairo_fill(cr);
        std::string label = track.name.empty() ? std::string("(no name)") : printable(track.name);
        label.insert(0, std::to_string(track.number) + "  ");
        label.append("  ch ").append(std::to_string(track.channel));
        cairo_set_source_rgb(cr, 0.85, 0.86, 0.88);
        cairo_move_to(cr, right + 32, legendY + 11);
        cairo_show_text(cr, label.c_str());
        legendY += 18;
    }

    cairo_destroy(cr);
    return surface;
}

bool drawPianoRoll(const SongSummary& song, const std::string& title, const std::string& pngPath,
                   int width, int height, std::string* error) {
    cairo_surface_t* surface = renderPianoRoll(song, title, width, height, error);
    if (surface == nullptr) return false;
    OutputFile output(pngPath);
    std::string reason;
    bool written = output.open(&reason);
    if (written) {
        const cairo_status_t status =
            cairo_surface_write_to_png_stream(surface, writeToOutput, &output);
        if (status == CAIRO_STATUS_SUCCESS) {
            written = output.commit(&reason);
        } else if (status == CAIRO_STATUS_WRITE_ERROR && !output.failure().empty()) {
            reason = output.failure();
            written = false;
        } else {
            reason = cairo_status_to_string(status);
            written = false;
        }
    }
    cairo_surface_destroy(surface);
    if (!written) {
        *error = "cannot write " + printable(pngPath) + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace cli
