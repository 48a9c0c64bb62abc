// The sequencer as the quill commands use it: loaded, its engine started, and a fallback when
// the internal synthesizer cannot reach a sound device.
#pragma once

#include <string>

#include "cli/command.h"
#include "host/host.h"

namespace quill {

// Loads the Xtras and starts the sequencer's engine. When the engine's device layer stayed
// closed while QUILL_AUDIO asked for the sound device, says why on context.err and runs the same
// command line again with QUILL_AUDIO set to fallbackAudio (once; a second failure is reported
// and null returned). fallbackAudio empty: no second try. Null with a message when the sequencer
// cannot be loaded.
host::Xtra* openSequencer(CommandContext& context, const std::string& fallbackAudio,
                          const std::string& fallbackNote);

// For a command where nothing plays: the engine starts without its synthesizer (QUILL_AUDIO=off,
// told to the Xtras: cli/xtra_settings.h), so no SoundFont is loaded. Call before the Xtras are
// loaded.
void withoutSound();

// For a command that plays or shows a file as it is written (play, render, info, roll): the
// reader keeps the file's channel 1 on channel 1. Call before the Xtras are loaded; quill run
// never does, so scripts get the song model's own placing.
void keepFileChannels();

// For a command that sounds a file (play, render): besides keepFileChannels, each channel
// message keeps its own channel and program changes and bank selects stay events where the file
// has them, instead of the song model's one channel and one program a chunk.
void keepFileEventsAsWritten();

// True in the program run again by openSequencer with the fallback's QUILL_AUDIO.
bool isFallbackRun();

// A bar, beat and tick argument of the command line as a number, or false.
bool parseNumber(const std::string& text, long long low, long long high, long long* out);

// A --seconds argument of play, render, record and monitor, or false: from ten milliseconds (a
// render stopped sooner would end before the synthesizer wrote its file) to a million seconds.
bool parseSeconds(const std::string& text, double* out);
inline constexpr const char* kSecondsRange =
    "--seconds takes a number of seconds from 0.01 to 1000000";

}  // namespace quill
