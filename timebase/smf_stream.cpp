#include "timebase/smf_stream.h"

#include <limits>

namespace timebase {

bool readBytes(moa::HostStream* stream, void* out, int32_t count) {
    return stream->ReadBytes(out, count, 0) == moa::kOk;
}

bool readBigEndian16(moa::HostStream* stream, uint16_t* out) {
    uint8_t bytes[2];
    if (!readBytes(stream, bytes, 2)) return false;
    *out = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

bool readBigEndian32(moa::HostStream* stream, uint32_t* out) {
    uint8_t bytes[4];
    if (!readBytes(stream, bytes, 4)) return false;
    *out = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    return true;
}

void seekBy(moa::HostStream* stream, int64_t offset) {
    constexpr int64_t kStep = std::numeric_limits<int32_t>::max();
    while (offset != 0) {
        const int64_t step = offset > kStep ? kStep : (offset < -kStep ? -kStep : offset);
        stream->SeekBy(static_cast<int32_t>(step), moa::kStreamSeekFromCurrent);
        offset -= step;
    }
}

VariableLength readVarLen(moa::HostStream* stream) {
    VariableLength quantity;
    uint8_t byte = 0;
    if (!readByte(stream, &byte)) return quantity;
    quantity.value = byte & 0x7Fu;
    quantity.byteCount = 1;
    while ((byte & 0x80u) != 0) {
        if (!readByte(stream, &byte)) break;
        quantity.value = quantity.value << 7 | (byte & 0x7Fu);
        if (quantity.byteCount < std::numeric_limits<int32_t>::max()) ++quantity.byteCount;
    }
    return quantity;
}

}  // namespace timebase
