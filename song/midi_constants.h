// The numbers of MIDI and of the song model that several layers share: song time, the default
// tempo, the channels, the status bytes and controllers the sequencer reads and sends, the live
// mute bits, the no-bank mark and the metronome modes.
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

// Channel message status bytes: the kind in the high four bits, the channel (0 to 15) in the
// low four, so that a message is sent as kind | channel and read as status & kStatusKindMask.
inline constexpr int32_t kStatusKindMask = 0xF0;
inline constexpr int32_t kStatusChannelMask = 0x0F;
inline constexpr int32_t kNoteOff = 0x80;
inline constexpr int32_t kNoteOn = 0x90;  // velocity 0 is a note-off
inline constexpr int32_t kPolyPressure = 0xA0;
inline constexpr int32_t kControlChange = 0xB0;
inline constexpr int32_t kProgramChange = 0xC0;
inline constexpr int32_t kChannelPressure = 0xD0;
inline constexpr int32_t kPitchBend = 0xE0;
// Status bytes of no channel: system exclusive and its end (also a file's escape), and a file's
// meta event. Any byte below kNoteOff is a data byte, at most kDataMask.
inline constexpr int32_t kSystemExclusive = 0xF0;
inline constexpr int32_t kEndOfExclusive = 0xF7;
inline constexpr int32_t kMetaEvent = 0xFF;
inline constexpr int32_t kDataMask = 0x7F;

// Controller numbers, the first data byte of a kControlChange.
inline constexpr int32_t kBankSelectMsb = 0;
inline constexpr int32_t kChannelVolume = 7;
inline constexpr int32_t kBankSelectLsb = 32;
inline constexpr int32_t kSustainPedal = 64;
inline constexpr int32_t kResetAllControllers = 121;
inline constexpr int32_t kAllNotesOff = 123;

// The volume a channel has until a message sets it, in every General MIDI player.
inline constexpr int32_t kDefaultChannelVolume = 100;
// A track's volume in the song model, new or loaded.
inline constexpr int32_t kFullTrackVolume = 127;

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
