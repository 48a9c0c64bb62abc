// The chunk types of a Standard MIDI File that readers pass over: the file format tells them to
// skip a chunk whose type they do not know. A type is four printable ASCII characters; any other
// four bytes are no chunk, and reading ends there.
#pragma once

#include <cstdint>

namespace timebase {

// Four printable ASCII characters other than "MTrk".
inline bool isSkippedChunkType(const uint8_t* type) {
    for (int i = 0; i < 4; ++i)
        if (type[i] < 0x20 || type[i] > 0x7E) return false;
    return !(type[0] == 'M' && type[1] == 'T' && type[2] == 'r' && type[3] == 'k');
}

}  // namespace timebase
