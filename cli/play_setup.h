// What quill play and quill render share: their options, and a loaded song set up and started
// by them (tempo, mutes, metronome, loop locators and the start, by the file's own bars).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/meter.h"
#include "cli/song_summary.h"
#include "host/host.h"

namespace cli {

struct PlayOptions {
    std::vector<std::string> files;  // the arguments that are not options, in order
    std::string output;              // play only
    long long fromBar = 0;           // 0: from the first event
    long long loopFrom = 0;
    long long loopTo = 0;
    long long tempo = 0;
    bool metronome = false;
    std::vector<long long> mutes;
    std::string wav;             // play only
    bool splitChannels = false;  // --split-channels: a channel a track
    double seconds = 0;          // 0: until the end (a loop: until Ctrl-C)
};

// Reads the options; live: play's own (--output, --wav) are accepted too. False with the
// problem in words.
bool parsePlayOptions(const std::vector<std::string>& args, bool live, PlayOptions* options,
                      std::string* problem);

struct SongStart {
    int64_t tick = 0;  // where playing begins
    bool looping = false;
    double seconds = 0;  // the song's time at tick
};

// Applies the options to a loaded song and starts it with qxPlay: a loop begins at its first
// bar unless --from says otherwise. Tracks that cannot be muted are said on err.
SongStart startSong(host::Xtra& xtra, const host::Value& song, const PlayOptions& options,
                    const SongSummary& summary, std::ostream& err);

// The one line that play and render say on err when the song model flattens the file (tracks
// that play several channels or programs as one, rounded tempos); nothing otherwise.
void noteFlattening(const std::string& file, std::ostream& err);

}  // namespace cli
