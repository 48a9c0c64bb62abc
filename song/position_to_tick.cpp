#include <cstdint>

#include "frame/host_values.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "song/song_operations.h"

namespace song {

// In single precision, as the song's positions have always been converted. Only the first time
// signature counts, and a beat is a quarter note whatever the denominator. Missing or non-numeric
// elements read as 0.
int32_t positionToTick(SongState& song, const moa::LingoValue* position) {
    const frame::HostValues lingo(song.base);
    int32_t numerator = 4;
    int32_t denominator = 4;
    if (lingo.count(&song.timeSignatureList) >= 1) {
        frame::OwnedValue first = lingo.at(&song.timeSignatureList, 1);
        numerator = lingo.intAt(first.get(), 2);
        denominator = lingo.intAt(first.get(), 3);
    }
    if (numerator < 1) numerator = 4;
    if (denominator < 1) denominator = 4;
    const float quartersPerBar =
        (4.0f / static_cast<float>(denominator)) * static_cast<float>(numerator);

    const int32_t bar = lingo.intAt(position, 1);
    int32_t beat = lingo.intAt(position, 2);
    int32_t sixteenth = lingo.intAt(position, 3);
    const int32_t tick = lingo.intAt(position, 4);
    if (beat > 0) --beat;
    if (sixteenth > 0) --sixteenth;

    float x = static_cast<float>(bar) * quartersPerBar;
    x = static_cast<float>(beat) + x;
    x = (static_cast<float>(sixteenth) * 0.25f + x) * static_cast<float>(kTicksPerQuarter);

    const int64_t total = truncateToWide(x + 0.5f) + tick;
    return total < 0 ? 0 : saturateToInt32(total);
}

}  // namespace song
