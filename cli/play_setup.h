// What quill play and quill render share: their options, and a loaded song set up and started
// by them (tempo, mutes, metronome, loop locators and the start, by the file's own bars).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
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
    long long tempo = 0;      // --tempo BPM: one tempo in place of the file's
    double tempoPercent = 0;  // --tempo P%: the file's own tempo map scaled
    bool metronome = false;
    std::vector<long long> mutes;
    std::string wav;             // play only
    bool splitChannels = false;  // --split-channels: a channel a track
    double seconds = 0;          // 0: until the end (a loop: until Ctrl-C)
    std::string soundFont;       // --soundfont: in place of QUILL_SOUNDFONT
    double gain = -1;            // render only: the synthesizer's level (1 as made); -1 unset
    long long rate = 0;          // render only: the WAV's sample rate; 0 unset
};

// The options of play (live) or render, with a line of text each, for their help.
std::vector<quill::CommandOption> playOptionHelp(bool live);

// Reads the options; live: play's own (--output, --wav) are accepted, else render's own
// (--gain, --rate). After "--" every argument is a file. False with the problem in words.
bool parsePlayOptions(const std::vector<std::string>& args, bool live, PlayOptions* options,
                      std::string* problem);

struct SongStart {
    int64_t tick = 0;  // where playing begins
    bool looping = false;
    double seconds = 0;        // the song's time at tick
    bool outOfMemory = false;  // qxPlay answered the no-memory code: nothing plays
};

// Hands the sequencer the settings the options give (the SoundFont, the render's gain and rate)
// through the environment it reads them from; call before the Xtras are loaded. The reason the
// SoundFont cannot be read, else "".
std::string handOverSoundSettings(const PlayOptions& options);

// --tempo P%: every tempo of the song scaled by percent, in the song and in its summary, whose
// times then follow. A tempo with the file's exact length of a quarter keeps it, scaled; any other
// is rounded to whole bpm as the song model keeps them (1 to 1000), and err is told how many
// tempos the rounding moved.
void scaleTempos(host::Xtra& xtra, const host::Value& song, double percent, SongSummary* summary,
                 std::ostream& err);

// Why --from or --loop names a bar the song does not reach ("the song has N bars, bar B is past
// its end"), as the roll refuses it; empty when every bar named is in the song.
std::string barsPastEnd(const SongSummary& summary, const PlayOptions& options);

// Applies the options to a loaded song and starts it with qxPlay: a loop begins at its first
// bar unless --from says otherwise. Tracks that cannot be muted, and the tempos that a
// percentage rounds, are said on err.
SongStart startSong(host::Xtra& xtra, const host::Value& song, const PlayOptions& options,
                    const SongSummary& summary, std::ostream& err);

// The one line that play and render say on err when the song model flattens what they play of
// the file; nothing otherwise. They keep each chunk's channels and program changes and play the
// file's exact tempos, so nothing is said of them today; the line stays for what the model may
// flatten later.
void noteFlattening(const std::string& file, std::ostream& err);

}  // namespace cli
