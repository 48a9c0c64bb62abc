// The instance record of a quillXtra script object: the frame's fields, then the song, then the
// MIDI file reader's working fields. All song data lives in host lists; nothing here caches them.
#pragma once

#include <cstdint>

#include "frame/host_services.h"
#include "frame/instance_record.h"
#include "song/midi_constants.h"

namespace song {

struct SongState {
    frame::InstanceRecord base;

    // Song fields.
    int32_t trackCount;
    moa::LingoValue tempoList;          // [[tick, bpm], ...]
    moa::LingoValue timeSignatureList;  // [[tick, numerator, denominator], ...]
    int32_t loopCount;
    moa::LingoValue leftLocator;      // a start position
    moa::LingoValue rightLocator;     // a start position
    moa::LingoValue tracks;           // element n: the part list of track n
    moa::LingoValue trackProperties;  // element n: the property list of track n
    moa::LingoValue parts;            // every part made by qxCreatePart; its index is its ID
    uint8_t isPlayingSong;
    int32_t lastEventTick;

    // MIDI file reader.
    int32_t chunkChannel;
    int32_t timeSignatureGate;
    int32_t bankMsb[kMidiChannels];
    int32_t bankLsb[kMidiChannels];
    // The program last given on each chunk channel, or kNoProgram.
    int32_t channelProgram[kMidiChannels];
    moa::LingoValue pendingTrackName;  // a string, or an empty list while no name waits
};

inline SongState& songOf(frame::InstanceRecord& instance) {
    return reinterpret_cast<SongState&>(instance);
}

// The code of a song method given a bad track number, part or value.
inline constexpr moa::HostResult BadArgumentResult = moa::kErrBadArgument;

}  // namespace song
