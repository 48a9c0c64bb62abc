// Reading a Standard MIDI File through the song's host stream. The host buffers the stream, so
// the reader asks for single bytes and small fields; every read reports whether all the bytes it
// asked for arrived, which is how the end of the file shows.
#pragma once

#include <cstdint>

#include "frame/host_services.h"

namespace timebase {

inline bool readByte(moa::HostStream* stream, uint8_t* out) {
    return stream->ReadBytes(out, 1, 0) == moa::kOk;
}

bool readBytes(moa::HostStream* stream, void* out, int32_t count);
bool readBigEndian16(moa::HostStream* stream, uint16_t* out);
bool readBigEndian32(moa::HostStream* stream, uint32_t* out);

// Moves the stream from its current position; offsets beyond 32 bits go in several steps.
void seekBy(moa::HostStream* stream, int64_t offset);

struct VariableLength {
    uint32_t value = 0;     // accumulated in 32 bits, excess high bits shifted out
    int32_t byteCount = 0;  // bytes read, the failed one excluded
};

// A variable-length quantity: seven bits a byte, most significant first, bit 7 set on every
// byte but the last. A failed read ends it.
VariableLength readVarLen(moa::HostStream* stream);

}  // namespace timebase
