#include "cli/song_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <unordered_map>

#include "cli/escaped_text.h"
#include "cli/output_file.h"
#include "cli/stop_signals.h"

#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "timebase/tempo_map.h"
#include "timebase/tempo_map_builder.h"

namespace cli {

namespace {

using host::Value;

// A method that ran out of memory stored no result, or part of one: the summary would show a
// song that lacks what could not be copied, so the command ends as out of memory instead.
Value callValue(host::Xtra& xtra, const char* method, std::vector<Value> args) {
    host::CallResult called = xtra.call(method, args);
    if (called.code == moa::kErrNoMemory) throw std::bad_alloc();
    return called.result;
}

bool isNoteOn(int status, int velocity) {
    return (status & 0xF0) == 0x90 && velocity > 0;
}
bool isNoteOff(int status, int velocity) {
    return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && velocity == 0);
}

}  // namespace

int64_t positionTick(const Value& position, int numerator, int denominator) {
    const double quartersPerBar = 4.0 / denominator * numerator;
    int64_t bar = position.at(1).asInt();
    int64_t beat = position.at(2).asInt();
    int64_t sixteenth = position.at(3).asInt();
    int64_t tick = position.at(4).asInt();
    if (beat > 0) --beat;
    if (sixteenth > 0) --sixteenth;
    double x = (static_cast<double>(bar) * quartersPerBar + static_cast<double>(beat) +
                static_cast<double>(sixteenth) * 0.25) *
               song::kTicksPerQuarter;
    // A song's positions give ticks far inside 64 bits; the bound keeps the conversion defined
    // for any values a script may have stored.
    constexpr double kLimit = 4.0e18;
    const double rounded = std::clamp(std::isfinite(x) ? x + 0.5 : 0.0, -kLimit, kLimit);
    return std::max<int64_t>(0, static_cast<int64_t>(rounded) + tick);
}

SongSummary SongSummary::read(host::Xtra& xtra, const Value& song, Notes notes) {
    SongSummary summary;
    summary.tempoList = callValue(xtra, "qxGetTempoList", {song});
    summary.timeSignatures = callValue(xtra, "qxGetTimeSignList", {song});
    summary.lastEventTick =
        callValue(xtra, "qxGetLastEvent", {song, Value::symbol("ticks")}).asInt();
    if (summary.timeSignatures.count() > 0) {
        Value first = summary.timeSignatures.at(1);
        int n = first.at(2).asInt();
        int d = first.at(3).asInt();
        summary.numerator = n < 1 ? 4 : n;
        summary.denominator = d < 1 ? 4 : d;
    }
    summary.useTempoList(summary.tempoList);

    const int trackCount = callValue(xtra, "qxGetTrackCount", {song}).asInt();
    int64_t end = summary.lastEventTick;
    // One part's notes, while their note-offs are still to come; then kept or only measured.
    std::vector<NoteSpan> partNotes;
    std::unordered_map<int, std::vector<size_t>> open;
    for (int n = 1; n <= trackCount; ++n) {
        TrackSummary track;
        track.number = n;
        track.name = callValue(xtra, "qxGetTrackName", {song, Value::integer(n)}).asString();
        track.channel = callValue(xtra, "qxGetTrackChannel", {song, Value::integer(n)}).asInt();
        track.program = callValue(xtra, "qxGetTrackInstrument", {song, Value::integer(n)}).asInt();
        Value parts = callValue(xtra, "qxGetTrack", {song, Value::integer(n)});
        track.parts = parts.count();
        for (int p = 1; p <= parts.count(); ++p) {
            const Value part = parts.at(p);
            const int64_t start = positionTick(part.at(1), summary.numerator, summary.denominator);
            const Value events = part.at(2);
            const int count = events.count();
            track.events += count;
            // Notes without a stored length wait, by pitch, for the next note-off of their pitch
            // in the same part; one pass over the events.
            partNotes.clear();
            open.clear();
            for (int e = 1; e <= count; ++e) {
                const Value event = events.at(e);
                const int status = event.at(2).asInt();
                const int pitch = event.at(3).asInt();
                const int velocity = event.at(4).asInt();
                const int64_t tick = start + event.at(1).asInt();
                end = std::max(end, tick);
                if (isNoteOff(status, velocity)) {
                    auto waiting = open.find(pitch);
                    if (waiting == open.end()) continue;
                    for (size_t note : waiting->second)
                        if (tick > partNotes[note].startTick) partNotes[note].endTick = tick;
                    open.erase(waiting);
                    continue;
                }
                if (!isNoteOn(status, velocity)) continue;
                const int64_t length = event.at(5).asInt();
                ++track.notes;
                partNotes.push_back({n, (status & 0x0F) + 1, pitch, velocity, tick,
                                     tick + (length > 0 ? length : song::kTicksPerQuarter / 4)});
                if (length <= 0) open[pitch].push_back(partNotes.size() - 1);
            }
            for (const NoteSpan& note : partNotes)
                end = std::max(end, note.endTick);
            if (notes == Notes::kKept)
                summary.notes.insert(summary.notes.end(), partNotes.begin(), partNotes.end());
        }
        summary.tracks.push_back(std::move(track));
    }
    summary.endTick = end;
    return summary;
}

int64_t SongSummary::ticksPerBar() const {
    return static_cast<int64_t>(4.0 / denominator * numerator * song::kTicksPerQuarter + 0.5);
}

void SongSummary::useTempoList(const Value& list) {
    tempoList = list;
    tempo_.clear();
    for (int i = 1; i <= tempoList.count(); ++i) {
        const Value entry = tempoList.at(i);
        tempo_.push_back({entry.at(1).asInt(), entry.at(2).asInt(),
                          entry.count() >= 3 ? entry.at(3).asInt() : 0});
    }
}

int32_t SongSummary::msAt(int64_t tick, int32_t onlyBpm) const {
    timebase::TempoMap map;
    timebase::TempoMapBuilder builder(map);
    if (onlyBpm > 0) {
        builder.add(0, onlyBpm);
    } else {
        for (const TempoChange& change : tempo_)
            builder.add(change.tick, change.bpm, change.usPerQuarter);
    }
    return map.ticksToMs(song::saturateToInt32(tick));
}

std::string SongSummary::barAndBeat(int64_t tick) const {
    const int64_t bar = tick / ticksPerBar();
    const int64_t beat = (tick % ticksPerBar()) / song::kTicksPerQuarter;
    char text[64];
    std::snprintf(text, sizeof text, "bar %lld, beat %lld", static_cast<long long>(bar + 1),
                  static_cast<long long>(beat + 1));
    return text;
}

bool loadSong(host::Xtra& xtra, const std::string& path, Value* song, std::string* reason) {
    // The loader would block on a FIFO and call a folder missing.
    if (std::string problem = inputProblem(path); !problem.empty()) {
        *reason = std::move(problem);
        return false;
    }
    host::CallResult made = xtra.newObject({Value::integer(0)});
    if (made.code != moa::kOk || made.result.asObject() == nullptr) {
        *reason = "the sequencer could not make a song (code " + std::to_string(made.code) + ")";
        return false;
    }
    *song = made.result;
    const host::CallResult opened = xtra.call("qxOpenSMF", {*song, Value::string(path)});
    // A load that failed as a whole (memory ran out) stores no result: VOID, which reads as 0.
    if (opened.code != moa::kOk) {
        *reason = opened.code == moa::kErrNoMemory ? std::string("out of memory")
                                                   : "the sequencer could not read it (code " +
                                                         std::to_string(opened.code) + ")";
        return false;
    }
    const int code = opened.result.asInt();
    switch (code) {
        case 0:
            return true;
        case 1:
            *reason = "no such file";
            return false;
        case 4:
            *reason = "not a Standard MIDI File, or cut off inside a track";
            return false;
        case moa::kErrNoMemory:
            *reason = "out of memory";
            return false;
        default:
            *reason = "the host could not read it (code " + std::to_string(code) + ")";
            return false;
    }
}

bool loadSongFile(host::Xtra& xtra, const std::string& file, bool split, SongSummary::Notes notes,
                  LoadedSong* loaded, std::ostream& err) {
    std::string reason;
    if (!loaded->source.open(file, split, &reason) ||
        !loadSong(xtra, loaded->source.path(), &loaded->song, &reason)) {
        err << "quill: cannot load " << cli::printable(file) << ": " << reason << std::endl;
        return false;
    }
    if (quill::stopSignal() != 0) return false;
    loaded->summary = SongSummary::read(xtra, loaded->song, notes);
    return quill::stopSignal() == 0;
}

std::string formatDuration(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    const long long total = static_cast<long long>(std::min(seconds, 1e9) + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

}  // namespace cli
