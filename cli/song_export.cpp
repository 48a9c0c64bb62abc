#include "cli/song_export.h"

#include <algorithm>

#include "cli/song_summary.h"
#include "song/midi_constants.h"

namespace cli {

using host::Value;

bool exportSong(host::Xtra& xtra, const Value& song, SmfWriterSong* out, std::string* why) {
    const host::CallResult count = xtra.call("qxGetTrackCount", {song});
    if (count.code != moa::kOk || count.result.kind() != moa::kKindInteger) {
        *why = "not a song of the sequencer";
        return false;
    }
    SmfWriterSong made;
    made.division = song::kTicksPerQuarter;
    const Value tempos = xtra.call("qxGetTempoList", {song}).result;
    for (int i = 1; i <= tempos.count(); ++i)
        made.tempos.push_back({tempos.at(i).at(1).asInt(), tempos.at(i).at(2).asDouble()});
    const Value meters = xtra.call("qxGetTimeSignList", {song}).result;
    for (int i = 1; i <= meters.count(); ++i)
        made.meters.push_back(
            {meters.at(i).at(1).asInt(), meters.at(i).at(2).asInt(), meters.at(i).at(3).asInt()});
    // Part positions count bars by the first time signature, as the sequencer does.
    const int numerator = made.meters.empty() ? 4 : std::max(1, made.meters[0].numerator);
    const int denominator = made.meters.empty() ? 4 : std::max(1, made.meters[0].denominator);
    for (int n = 1; n <= count.result.asInt(); ++n) {
        const Value number = Value::integer(n);
        SmfWriterTrack track;
        track.name = xtra.call("qxGetTrackName", {song, number}).result.asString();
        // The sequencer's channels count from 1.
        track.channel = xtra.call("qxGetTrackChannel", {song, number}).result.asInt() - 1;
        track.program = xtra.call("qxGetTrackInstrument", {song, number}).result.asInt();
        const host::CallResult parts = xtra.call("qxGetTrack", {song, number});
        if (parts.code == moa::kErrNoMemory) {
            *why = "out of memory";
            return false;
        }
        for (int p = 1; p <= parts.result.count(); ++p) {
            const Value part = parts.result.at(p);
            const int64_t start = positionTick(part.at(1), numerator, denominator);
            const Value events = part.at(2);
            for (int e = 1; e <= events.count(); ++e) {
                const Value event = events.at(e);
                const int64_t tick = start + event.at(1).asInt();
                const auto status = static_cast<uint8_t>(event.at(2).asInt());
                const auto data1 = static_cast<uint8_t>(event.at(3).asInt() & 0x7F);
                const auto data2 = static_cast<uint8_t>(event.at(4).asInt() & 0x7F);
                const uint8_t kind = status & 0xF0;
                if (kind == 0xC0 || kind == 0xD0) {
                    track.events.push_back({tick, {status, data1}});
                } else {
                    track.events.push_back({tick, {status, data1, data2}});
                }
            }
        }
        // A track of no part makes no chunk with a channel message: its program is not written
        // either (it would make a part of its own when read). A part without events keeps its
        // program change, which makes that part again.
        if (track.events.empty() && parts.result.count() == 0) track.program = -1;
        made.tracks.push_back(std::move(track));
    }
    *out = std::move(made);
    return true;
}

}  // namespace cli
