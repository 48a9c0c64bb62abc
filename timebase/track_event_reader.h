// One event of a track chunk into song data: channel messages become events of the chunk's event
// list or track properties, tempo and time-signature meta events entries of the song's lists, a
// name meta event the track's name; everything else is skipped.
#pragma once

#include <array>
#include <cstdint>

#include "frame/host_values.h"
#include "song/song_state.h"
#include "timebase/note_lengths.h"

namespace timebase {

// The events of the track chunk being read.
struct ChunkEvents {
    explicit ChunkEvents(const frame::HostValues& lingo) : list(lingo.newList()) {
        for (int32_t number = 0; number < kSmallIntegers; ++number)
            smallIntegers[static_cast<size_t>(number)] = lingo.newInt(number);
    }

    // The integers 0 to 255, made once for the whole file: status and data bytes and most note
    // lengths are among them, and a list keeps its own reference to what it is given, so one
    // value serves every event instead of a new one made and released for each element.
    static constexpr int32_t kSmallIntegers = 256;
    const moa::LingoValue* smallInteger(int32_t number) const {
        return number >= 0 && number < kSmallIntegers
                   ? smallIntegers[static_cast<size_t>(number)].get()
                   : nullptr;
    }

    frame::OwnedValue list;    // the chunk's event list, in file order
    int32_t count = 0;         // events in list
    bool storeFailed = false;  // an event could not be stored (memory ran out): the load fails
    NoteLengths noteLengths;
    std::array<frame::OwnedValue, kSmallIntegers> smallIntegers;
};

// Reads one event after its delta time from the song's file stream. fileTick is the event's
// absolute tick in the file, trackNumber the track the chunk fills (from 1). Returns the bytes the
// event took in the file (the status byte counted only when present), 0 when a read failed.
int32_t readTrackEvent(song::SongState& song, int32_t fileTick, int32_t trackNumber,
                       ChunkEvents& chunk);

// The controller filter group bit of a controller number; -1 for controllers never filtered.
int32_t controllerFilterBit(int32_t controller);

}  // namespace timebase
