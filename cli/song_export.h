// A song as the sequencer's methods give it, made a MIDI file for the command's one writer: what
// saveMIDIFile writes.
#pragma once

#include <string>

#include "cli/smf_writer.h"
#include "host/host.h"

namespace cli {

// Reads the song through qxGetTempoList, qxGetTimeSignList, qxGetTrackCount, qxGetTrackName,
// qxGetTrackChannel, qxGetTrackInstrument and qxGetTrack: a chunk a track with its name, channel
// and program, its parts' events at their absolute ticks (a note's length is the song's record of
// its note-off, which is an event of its own and written as one). Banks and volumes have no
// reading method: only what the events hold of them is written. False with *why when the song
// cannot be read.
bool exportSong(host::Xtra& xtra, const host::Value& song, SmfWriterSong* out, std::string* why);

}  // namespace cli
