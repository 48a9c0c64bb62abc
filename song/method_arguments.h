// How the track and part methods read their integer arguments and report their result.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/host_values.h"
#include "song/song_state.h"

namespace song {

// An argument declared as an integer is read as ValueToInt reads it: an integer as it is, a
// finite float truncated toward zero and saturated (2.0 and 2.7 read as 2, 1e300 as the largest
// integer). A string, list, symbol, VOID, a missing argument or an infinite or NaN float is a bad
// argument, not a number guessed from it.
inline bool readIntegerArgument(const frame::HostValues& lingo, const moa::CallRecord& call,
                                int32_t n, int32_t* out) {
    const moa::LingoValue* value = frame::HostValues::arg(call, n);
    const int32_t kind = lingo.kind(value);
    if (kind == moa::kKindFloat) {
        if (!std::isfinite(lingo.toDouble(value, std::numeric_limits<double>::quiet_NaN())))
            return false;
    } else if (kind != moa::kKindInteger) {
        return false;
    }
    return lingo.readInt(value, out);
}

// A track number argument: an integer from 1 to trackCount.
inline bool readTrackNumber(const SongState& song, const frame::HostValues& lingo,
                            const moa::CallRecord& call, int32_t n, int32_t* track) {
    int32_t number = 0;
    if (!readIntegerArgument(lingo, call, n, &number)) return false;
    if (number < 1 || number > song.trackCount) return false;
    *track = number;
    return true;
}

// Stores code as the integer result of the call and hands it back for the host.
inline moa::HostResult finishWith(const frame::HostValues& lingo, moa::CallRecord& call,
                                  moa::HostResult code) {
    lingo.setResultInt(call, code);
    return code;
}

}  // namespace song
