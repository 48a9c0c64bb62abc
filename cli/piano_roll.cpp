#include "cli/piano_roll.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/drum_names.h"
#include "cli/escaped_text.h"
#include "cli/meter.h"
#include "cli/output_file.h"
#include "cli/text_layout.h"

namespace cli {

namespace {

constexpr Rgb kBackground{0.11, 0.12, 0.14};
constexpr Rgb kLabel{0.65, 0.67, 0.70};
constexpr Rgb kGrid{0.8, 0.82, 0.86};
constexpr Rgb kLegendText{0.85, 0.86, 0.88};
constexpr Rgb kTitle{0.92, 0.93, 0.95};
constexpr Rgb kKeyGrey{0.88, 0.89, 0.91};

constexpr int kColours = 24;

// 24 hues a fifteenth of a turn apart, taken seven steps at a time so that neighbouring tracks
// are far apart on the wheel; past 24 tracks the colours come round again.
Rgb trackColour(int track) {
    const int step = ((track - 1) % kColours + kColours) % kColours;
    const double hue = std::fmod(25.0 + 15.0 * ((step * 7) % kColours), 360.0) / 60.0;
    const double lightness = step % 2 == 0 ? 0.62 : 0.70;
    const double saturation = 0.72;
    const double chroma = (1 - std::fabs(2 * lightness - 1)) * saturation;
    const double second = chroma * (1 - std::fabs(std::fmod(hue, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue)) {
        case 0:
            r = chroma, g = second;
            break;
        case 1:
            r = second, g = chroma;
            break;
        case 2:
            g = chroma, b = second;
            break;
        case 3:
            g = second, b = chroma;
            break;
        case 4:
            r = second, b = chroma;
            break;
        default:
            r = chroma, b = second;
            break;
    }
    const double m = lightness - chroma / 2;
    return {r + m, g + m, b + m};
}

// Louder notes are brighter: the alpha over the dark background.
double velocityAlpha(int velocity) {
    return 0.45 + 0.55 * std::clamp(velocity / 127.0, 0.0, 1.0);
}

const char* const kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

std::string noteName(int pitch) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%d", kNoteNames[pitch % 12], pitch / 12 - 1);
    return name;
}

bool isDrum(const NoteSpan& note) {
    return note.channel == kDrumChannel;
}

// text, cut with an ellipsis to fit width at size.
std::string fitted(Canvas& canvas, const std::string& text, double size, double width) {
    if (canvas.textWidth(text, size) <= width) return text;
    std::string cut = text;
    while (!cut.empty()) {
        // One UTF-8 character off the end: its continuation bytes, then its first.
        unsigned char last = 0;
        do {
            last = static_cast<unsigned char>(cut.back());
            cut.pop_back();
        } while (!cut.empty() && (last & 0xC0) == 0x80);
        if (canvas.textWidth(cut + "…", size) <= width) return cut + "…";
        if (cut.size() > 256) cut.resize(256);  // a long name is cut to its start at once
    }
    return "";
}

cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<OutputFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

bool endsWithSvg(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".svg";
}

}  // namespace

std::string rollViewProblem(const SongSummary& song, const RollView& view) {
    if (view.width < 200 || view.height < 150 || view.width > 20000 || view.height > 20000)
        return "the picture must be between 200x150 and 20000x20000 pixels";
    const Meter meter = Meter::fromList(song.timeSignatures);
    const int64_t bars = meter.barCount(song.endTick);
    if (view.firstBar < 1 || (view.lastBar != 0 && view.lastBar < view.firstBar))
        return "the bars must run from 1 on, the last not before the first";
    if (view.firstBar > bars)
        return "the song has " + counted(static_cast<long long>(bars), "bar") + ", bar " +
               std::to_string(view.firstBar) + " is past its end";
    return "";
}

void drawRoll(Canvas& canvas, const SongSummary& song, const std::string& title,
              const RollView& view) {
    const double width = view.width;
    const double height = view.height;
    canvas.rect(0, 0, width, height, kBackground, 1, "background");

    // The ticks drawn: the whole song, or the bars asked for.
    const Meter meter = Meter::fromList(song.timeSignatures);
    const int64_t firstBar = std::max<int64_t>(1, view.firstBar);
    const int64_t startTick = meter.barStart(firstBar);
    const int64_t endTick = view.lastBar > 0 ? meter.barStart(std::max(view.lastBar, firstBar) + 1)
                                             : std::max(song.endTick, meter.barStart(2));
    const auto shown = [&](const NoteSpan& note) {
        return note.startTick < endTick && std::max(note.endTick, note.startTick + 1) > startTick;
    };

    // The rows: the pitches the notes drawn play, and below them a row for each drum.
    int lowest = 127;
    int highest = 0;
    std::array<bool, 128> drumUsed{};
    for (const NoteSpan& note : song.notes) {
        if (!shown(note) || note.pitch < 0 || note.pitch > 127) continue;
        if (isDrum(note)) {
            drumUsed[static_cast<size_t>(note.pitch)] = true;
        } else {
            lowest = std::min(lowest, note.pitch);
            highest = std::max(highest, note.pitch);
        }
    }
    std::vector<int> drums;
    for (int key = 0; key < 128; ++key)
        if (drumUsed[static_cast<size_t>(key)]) drums.push_back(key);
    if (lowest > highest && drums.empty()) {
        lowest = 48;
        highest = 72;
    }
    int pitchRows = 0;
    if (lowest <= highest) {
        lowest = std::max(0, lowest - 2);
        highest = std::min(127, highest + 2);
        pitchRows = highest - lowest + 1;
    }
    const auto drumRows = static_cast<int>(drums.size());

    const double top = 34;
    const double bottom = height - 26;
    const double legendWidth = std::min(220.0, width * 0.25);
    const double right = width - legendWidth - 12;
    const double rollHeight = std::max(1.0, bottom - top);
    const double gap = pitchRows > 0 && drumRows > 0 ? 8 : 0;
    // Drum rows as tall as the pitch rows, or taller where those are thin, up to 12 pixels and
    // two fifths of the roll.
    double drumRow = 0;
    double pitchRow = 0;
    if (drumRows > 0) {
        const double even = (rollHeight - gap) / (pitchRows + drumRows);
        drumRow = pitchRows == 0 ? (rollHeight - gap) / drumRows
                                 : std::max(even, std::min(12.0, 0.4 * rollHeight / drumRows));
    }
    if (pitchRows > 0) pitchRow = std::max(0.0, rollHeight - gap - drumRow * drumRows) / pitchRows;
    const double drumTop = bottom - drumRow * drumRows;

    // The margin holds the C labels, and the drum names where their rows have room.
    const double drumFont = std::min(10.0, drumRow - 1);
    const bool drumNames = drumRows > 0 && drumFont >= 6;
    double left = 48;
    if (drumNames) {
        double widest = 0;
        for (const int key : drums)
            widest = std::max(widest, canvas.textWidth(drumName(key), drumFont));
        left = std::clamp(widest + 12, 48.0, std::max(48.0, width * 0.2));
    }
    const double rollWidth = std::max(1.0, right - left);
    const double xPerTick =
        rollWidth / static_cast<double>(std::max<int64_t>(1, endTick - startTick));
    const auto xAt = [&](int64_t tick) {
        return left + static_cast<double>(tick - startTick) * xPerTick;
    };

    // Pitch rows: black keys a little darker, each C labelled.
    for (int pitch = lowest; pitchRows > 0 && pitch <= highest; ++pitch) {
        const double y = drumTop - gap - (pitch - lowest + 1) * pitchRow;
        const int inOctave = pitch % 12;
        const bool black =
            inOctave == 1 || inOctave == 3 || inOctave == 6 || inOctave == 8 || inOctave == 10;
        canvas.rect(left, y, rollWidth, pitchRow,
                    black ? Rgb{0.14, 0.15, 0.17} : Rgb{0.17, 0.18, 0.21}, 1, "row");
        if (inOctave == 0 && pitchRow * 12 >= 24)
            canvas.text(6, y + pitchRow - 1, 10, kLabel, noteName(pitch), "pitch-name");
    }
    // Drum rows, alternately shaded, named by the drum where there is room.
    std::array<int, 128> drumIndex{};
    for (int i = 0; i < drumRows; ++i) {
        const int key = drums[static_cast<size_t>(i)];
        drumIndex[static_cast<size_t>(key)] = i;
        const double y = bottom - (i + 1) * drumRow;
        canvas.rect(left, y, rollWidth, drumRow,
                    i % 2 == 0 ? Rgb{0.16, 0.15, 0.17} : Rgb{0.19, 0.18, 0.20}, 1, "drum-row");
        if (drumNames)
            canvas.text(6, y + drumRow / 2 + drumFont * 0.36, drumFont, kLabel,
                        fitted(canvas, drumName(key), drumFont, left - 10), "drum-name");
    }
    if (drumRows > 0 && !drumNames) canvas.text(6, bottom - 2, 9, kLabel, "drums", "drum-name");

    // Bar lines by the song's own meter, every fourth one and each meter change brighter, with
    // bar numbers below. At most one line per pixel column however long the song: past a line,
    // the next is the first bar that starts in a later column.
    const int64_t lastBar = meter.barAt(std::max<int64_t>(startTick, endTick - 1));
    const int64_t labelEvery = std::max<int64_t>(
        1, (lastBar - firstBar + 1) / std::max(1, static_cast<int>(rollWidth / 40)));
    int64_t lastLabel = -1;
    size_t nextChange = 0;
    for (int64_t bar = firstBar; bar <= lastBar + 1;) {
        const int64_t tick = meter.barStart(bar);
        const double x = xAt(tick);
        if (x > right + 0.5) break;
        bool changes = false;
        while (nextChange < meter.changes().size() && meter.changes()[nextChange].bar <= bar)
            changes = meter.changes()[nextChange++].bar == bar && bar > 1;
        const bool strong = (bar - 1) % 4 == 0 || changes;
        canvas.line(x + 0.5, top, x + 0.5, bottom, kGrid, strong ? 0.45 : 0.18, "bar");
        if (bar <= lastBar && (bar - firstBar) / labelEvery > lastLabel) {
            lastLabel = (bar - firstBar) / labelEvery;
            canvas.text(x + 2, bottom + 14, 10, kLabel, std::to_string(bar), "bar-number");
        }
        const double nextColumn = std::floor(x) + 1.0;
        const auto nextTick = static_cast<int64_t>(
            std::min(std::ceil((nextColumn - left) / xPerTick) + static_cast<double>(startTick),
                     static_cast<double>(INT64_MAX / 2)));
        int64_t next = meter.barAt(nextTick);
        if (meter.barStart(next) < nextTick) ++next;
        bar = std::max(bar + 1, next);
    }

    // Notes, one colour per track, brighter for louder notes; each note-on is a dark edge, so
    // that notes of one pitch played one after another stay apart. Drums are marks where they
    // are struck. A short note or a mark that falls wholly on the pixels the last one of its
    // track and row took, and is no louder, adds nothing to see and is left out: the picture
    // (and the SVG's size) stays bounded by its pixels, however many notes the song has.
    struct Drawn {
        double from = -1;
        double to = -1;
        double alpha = 0;
        bool covers(double x, double w, double a) const {
            return std::floor(x) >= std::floor(from) && std::ceil(x + w) <= std::ceil(to) &&
                   a <= alpha;
        }
    };
    std::array<Drawn, 128> lastNote{};
    std::array<Drawn, 128> lastDrum{};
    int drawnTrack = -1;
    for (const NoteSpan& note : song.notes) {
        if (!shown(note) || note.pitch < 0 || note.pitch > 127) continue;
        if (note.track != drawnTrack) {
            drawnTrack = note.track;
            lastNote.fill(Drawn{});
            lastDrum.fill(Drawn{});
        }
        const Rgb colour = trackColour(note.track);
        const double alpha = velocityAlpha(note.velocity);
        const auto key = static_cast<size_t>(note.pitch);
        if (isDrum(note)) {
            if (note.startTick < startTick) continue;
            const int row = drumIndex[key];
            const double y = bottom - (row + 0.5) * drumRow;
            const double r = std::clamp(drumRow * 0.45, 1.5, 5.0);
            const double x = xAt(note.startTick);
            if (lastDrum[key].covers(x - r, 2 * r, alpha)) continue;
            canvas.diamond(x, y, r, colour, alpha, "drum");
            lastDrum[key] = {x - r, x + r, alpha};
            continue;
        }
        const int64_t from = std::max(note.startTick, startTick);
        const int64_t to = std::min(note.endTick, endTick);
        const double x = xAt(from);
        const double w = std::max(1.5, static_cast<double>(to - from) * xPerTick);
        const bool edge = w >= 3 && note.startTick >= startTick;
        if (!edge && lastNote[key].covers(x, w, alpha)) continue;
        const double y = drumTop - gap - (note.pitch - lowest + 1) * pitchRow;
        const double h = std::max(1.0, pitchRow - 1);
        canvas.rect(x, y + 0.5, w, h, colour, alpha, "note");
        if (edge) canvas.rect(x, y + 0.5, 1, h, kBackground, 0.9, "note-on");
        lastNote[key] = {x, x + w, alpha};
    }

    // Title.
    canvas.text(left, 22, 15, kTitle, fitted(canvas, title, 15, width - left - 10), "title");

    // The velocity key at the foot of the legend: five greys as bright as notes of those
    // velocities are.
    const double legendX = right + 14;
    const double keyTop = bottom - 34;
    canvas.text(legendX, keyTop + 10, 11, kLegendText, "velocity", "velocity-key");
    const int keyVelocities[] = {1, 32, 64, 96, 127};
    const double swatch = std::min(18.0, (legendWidth - 20) / 5);
    for (int i = 0; i < 5; ++i) {
        const double x = legendX + i * swatch;
        canvas.rect(x, keyTop + 14, swatch - 2, 9, kKeyGrey, velocityAlpha(keyVelocities[i]),
                    "velocity-swatch");
    }
    canvas.text(legendX, keyTop + 34, 9, kLabel, "1", "velocity-key");
    canvas.text(legendX + 4 * swatch, keyTop + 34, 9, kLabel, "127", "velocity-key");

    // The legend: every track, in lines as tall as the room allows down to 11 pixels; past
    // that, as many as fit and a line that counts the rest.
    const double legendTop = top + 4;
    const double room = std::max(0.0, keyTop - 10 - legendTop);
    const auto tracks = static_cast<int64_t>(song.tracks.size());
    constexpr double kTallest = 18;
    constexpr double kShortest = 11;
    const double line = tracks == 0
                            ? kTallest
                            : std::clamp(room / static_cast<double>(tracks), kShortest, kTallest);
    int64_t listed = tracks;
    if (static_cast<double>(tracks) * line > room)
        listed = std::max<int64_t>(0, static_cast<int64_t>(room / line) - 1);
    const double font = std::round(line * 0.67 * 2) / 2;
    const double square = std::max(6.0, line - 6);
    const double textX = legendX + square + 6;
    const double textWidth = std::max(10.0, width - textX - 4);
    double y = legendTop;
    for (int64_t i = 0; i < listed; ++i) {
        const TrackSummary& track = song.tracks[static_cast<size_t>(i)];
        canvas.rect(legendX, y, square, square, trackColour(track.number), 1, "legend-colour");
        std::string label = track.name.empty() ? std::string("(no name)") : printable(track.name);
        label.insert(0, std::to_string(track.number) + "  ");
        label.append("  ch ").append(std::to_string(track.channel));
        if (track.channel == kDrumChannel) label.append(" drums");
        canvas.text(textX, y + square - 1, font, kLegendText,
                    fitted(canvas, label, font, textWidth), "legend");
        y += line;
    }
    if (listed < tracks)
        canvas.text(legendX, y + square - 1, font, kLegendText,
                    "+" + std::to_string(tracks - listed) + " more", "legend-more");
}

cairo_surface_t* renderPianoRoll(const SongSummary& song, const std::string& title,
                                 const RollView& view, std::string* error) {
    if (const std::string problem = rollViewProblem(song, view); !problem.empty()) {
        *error = problem;
        return nullptr;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.width, view.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    CairoCanvas canvas(cr);
    drawRoll(canvas, song, title, view);
    cairo_destroy(cr);
    return surface;
}

bool drawPianoRoll(const SongSummary& song, const std::string& title, const std::string& path,
                   const RollView& view, std::string* error) {
    std::string reason;
    bool written = false;
    if (endsWithSvg(path)) {
        if (const std::string problem = rollViewProblem(song, view); !problem.empty()) {
            *error = problem;
            return false;
        }
        OutputFile output(path);
        if (output.open(&reason)) {
            SvgCanvas canvas(output, view.width, view.height);
            drawRoll(canvas, song, title, view);
            canvas.finish();
            written = output.commit(&reason);
        }
    } else {
        cairo_surface_t* surface = renderPianoRoll(song, title, view, error);
        if (surface == nullptr) return false;
        OutputFile output(path);
        written = output.open(&reason);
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
    }
    if (!written) {
        *error = "cannot write " + printable(path) + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace cli
