// The length of a MIDI message by its first byte, shared by the parser of received packets and
// the packet builder of the send path.
#pragma once

#include <cstdint>

namespace playback {

// How many bytes from bytes[0] belong to the message (or, for data bytes where a status byte is
// expected, to the run of data bytes to skip). Never more than available, at least 1 when
// available > 0. A system exclusive message runs up to the next byte of 0x80 or more.
uint32_t messageLength(const uint8_t* bytes, uint32_t available);

}  // namespace playback
