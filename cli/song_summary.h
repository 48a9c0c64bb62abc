// What the quill commands read back from a loaded song through the Xtra's own methods: tracks,
// notes on absolute ticks, tempo and time signature, and the conversions to time and bars.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/channel_split.h"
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
    int32_t usPerQuarter = 0;  // the file's exact tempo, where the song was read as written
};

class SongSummary {
  public:
    // Whether the notes themselves are kept (the piano roll), or only counted.
    enum class Notes { kCounted, kKept };

    // Reads everything through qxGetTrackCount, qxGetTrack, qxGetTrackName, qxGetTrackChannel,
    // qxGetTrackInstrument, qxGetTempoList, qxGetTimeSignList and qxGetLastEvent: each track's
    // events once, through the one copy qxGetTrack gives.
    static SongSummary read(host::Xtra& xtra, const host::Value& song,
                            Notes notes = Notes::kCounted);

    std::vector<TrackSummary> tracks;
    std::vector<NoteSpan> notes;  // in track order, then time (kept only when asked for)
    host::Value tempoList;
    host::Value timeSignatures;
    int numerator = 4;
    int denominator = 4;
    int64_t lastEventTick = 0;
    int64_t endTick = 0;  // the last note's end or the last event, whichever is later

    // Replaces the tempo list (the song's after it was set anew); the times follow it.
    void useTempoList(const host::Value& list);

    int64_t ticksPerBar() const;
    // Time of a tick under the tempo list: the engine's own conversion over a tempo map built
    // as playback builds it, so it is the millisecond at which the tick plays. With onlyBpm, at
    // that one tempo throughout (a tempo set for the whole song).
    int32_t msAt(int64_t tick, int32_t onlyBpm = 0) const;
    double secondsAt(int64_t tick) const { return msAt(tick) / 1000.0; }
    // "bar 3, beat 2" (both from 1).
    std::string barAndBeat(int64_t tick) const;
    double lengthSeconds() const { return secondsAt(endTick); }

  private:
    std::vector<TempoChange> tempo_;
};

// The start tick of a part's position [bar, beat, sixteenth, tick], as the sequencer counts it
// under the song's first time signature.
int64_t positionTick(const host::Value& position, int numerator, int denominator);

// Loads a file into a new song object; on failure *reason says why in words.
bool loadSong(host::Xtra& xtra, const std::string& path, host::Value* song, std::string* reason);

// A MIDI file as a command loads it: the file itself or its channel-split copy, the song made
// of it, and the song's summary.
struct LoadedSong {
    SongFile source;
    host::Value song;
    SongSummary summary;
};

// The load sequence of every command that loads a file: with split, the channel-split copy is
// loaded instead; then the summary is read. False when the file cannot be loaded, said on err
// as "quill: cannot load FILE: reason", or when a stop signal came meanwhile (said by no one:
// the caller ends with the signal's status).
bool loadSongFile(host::Xtra& xtra, const std::string& file, bool split, SongSummary::Notes notes,
                  LoadedSong* loaded, std::ostream& err);

// "2:05" or "1:02:05".
std::string formatDuration(double seconds);

}  // namespace cli
