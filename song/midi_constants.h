// The numbers of MIDI and of the song model that several layers share: song time, the default
// tempo, the channels, the live mute bits, the no-bank mark and the metronome modes.
#pragma once

#include <cstdint>

namespace song {

// Song positions and event ticks count 480 to the quarter note, whatever the division of a
// file that was read.
inline constexpr int32_t kTicksPerQuarter = 480;

// The tempo where a song gives none; also the fixed tempo of the eternal tick and of the input
// time stamps.
inline constexpr int32_t kDefaultBpm = 120;
inline constexpr int32_t kMsPerMinute = 60000;

inline constexpr int32_t kMidiChannels = 16;

// Tracks 1 to 32 have a bit in the live mute mask; tracks above have no live mute.
inline constexpr int32_t kMutableTracks = 32;

// A channel's bank select (MSB or LSB) when a file set none.
inline constexpr int32_t kNoBank = 255;
// No program change seen yet on a chunk channel of the file being read.
inline constexpr int32_t kNoProgram = -1;

// qxSetMetronome's state. Clicks sound only in the last mode; the one between is accepted and
// silent.
enum MetronomeMode : int32_t {
    kMetronomeOff = 0,
    kMetronomeSilent = 1,
    kMetronomeSounding = 2,
};

}  // namespace song
