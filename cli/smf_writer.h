// The command's one Standard MIDI File writer: format 1, a conductor track with the tempo and
// time-signature lists, then one track chunk a track with its name, channel and program and its
// events by absolute tick, running status wherever it saves a byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/output_file.h"

namespace cli {

struct SmfWriterEvent {
    int64_t tick = 0;
    // A channel message (its status with the channel, then one or two data bytes), a system
    // exclusive message (0xF0 ... 0xF7), an escape (0xF7, then the bytes it sends), or a meta
    // event (0xFF, its type, then its data).
    std::vector<uint8_t> bytes;
};

struct SmfWriterTrack {
    std::string name;  // a track name meta event when not empty
    int channel = -1;  // 0-15: the channel of program below; -1: none
    int program = -1;  // 0-127: a program change at tick 0, before the events; -1: none
    std::vector<SmfWriterEvent> events;
};

struct SmfWriterTempo {
    int64_t tick = 0;
    double bpm = 120;  // written as whole microseconds a quarter, 1 to 2^24 - 1
};

struct SmfWriterMeter {
    int64_t tick = 0;
    int numerator = 4;
    int denominator = 4;  // a power of two, 1 to 128
};

struct SmfWriterSong {
    // Ticks a quarter note, 1 to 32767; below 0, an SMPTE division word as a file holds it (the
    // negated frame rate in the high byte, ticks a frame in the low).
    int division = 480;
    // False: no conductor chunk, and the tempos and meters below are not written; the tracks'
    // own meta events carry them, where a copy of a file keeps them in the chunks they were in.
    bool conductor = true;
    std::vector<SmfWriterTempo> tempos;
    std::vector<SmfWriterMeter> meters;
    std::vector<SmfWriterTrack> tracks;
};

// The file's bytes. Ticks below 0 count as 0; each chunk's events are in tick order (stable:
// events of one tick keep theirs) and end with the end-of-track meta event at its last tick.
std::vector<uint8_t> smfBytes(const SmfWriterSong& song);

// Writes the song into an output already open (so that a refused target is known before there
// is anything to write) and places it; false with *why.
bool writeSmf(const SmfWriterSong& song, OutputFile& output, std::string* why);

// Writes the song to path by the command's write rule (beside the target, renamed when whole);
// false with *why. kKeepOnStop: a stop signal ends the command normally (record's Ctrl-C), and
// the file is still placed.
bool writeSmfFile(const SmfWriterSong& song, const std::string& path, std::string* why,
                  OutputFile::Stopping stopping = OutputFile::kAbandonOnStop);

}  // namespace cli
