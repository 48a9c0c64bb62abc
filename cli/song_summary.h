// What the quill commands read back from a loaded song through the Xtra's own methods: tracks,
// notes on absolute ticks, tempo and time signature, and the conversions to time and bars.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace cli {

struct NoteSpan {
    int track = 0;  // 1-based
    int channel = 1;
    int pitch = 0;
    int velocity = 0;
    int64_t startTick = 0;
    int64_t endTick = 0;
};

struct TrackSummary {
    int number = 0;
    std::string name;
    int channel = 0;
    int program = 0;
    int parts = 0;
    int events = 0;
    int notes = 0;
};

// One entry of the song's tempo list.
struct TempoChange {
    int32_t tick = 0;
    int32_t bpm = 0;
};

class SongSummary {
  public:
    // Reads everything through qxGetTrackCount, qxGetTrack, qxGetTrackName, qxGetTrackChannel,
    // qxGetTrackInstrument, qxGetTempoList, qxGetTimeSignList and qxGetLastEvent.
    static SongSummary read(host::Xtra& xtra, const host::Value& song);

    std::vector<TrackSummary> tracks;
    std::vector<NoteSpan> notes;  // in track order, then time
    host::Value tempoList;
    host::Value timeSignatures;
    int numerator = 4;
    int denominator = 4;
    int64_t lastEventTick = 0;
    int64_t endTick = 0;  // the last note's end or the last event, whichever is later

    int64_t ticksPerBar() const;
    // Time of a tick under the tempo list: the engine's own conversion over a tempo map built
    // as playback builds it, so it is the millisecond at which the tick plays.
    int32_t msAt(int64_t tick) const;
    double secondsAt(int64_t tick) const { return msAt(tick) / 1000.0; }
    // "bar 3, beat 2" (both from 1).
    std::string barAndBeat(int64_t tick) const;
    double lengthSeconds() const { return secondsAt(endTick); }

  private:
    std::vector<TempoChange> tempo_;
};

// Loads a file into a new song object; on failure *reason says why in words.
bool loadSong(host::Xtra& xtra, const std::string& path, host::Value* song, std::string* reason);

// "2:05" or "1:02:05".
std::string formatDuration(double seconds);

}  // namespace cli
