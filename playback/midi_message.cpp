#include "playback/midi_message.h"

namespace playback {

namespace {

// Counts bytes below 0x80 from position start.
uint32_t dataRunEnd(const uint8_t* bytes, uint32_t start, uint32_t available) {
    uint32_t position = start;
    while (position < available && bytes[position] < 0x80)
        ++position;
    return position;
}

}  // namespace

uint32_t messageLength(const uint8_t* bytes, uint32_t available) {
    if (available == 0) return 0;
    const uint8_t first = bytes[0];
    uint32_t length = 1;
    if (first < 0x80) {
        return dataRunEnd(bytes, 1, available);
    } else if (first < 0xC0 || (first >= 0xE0 && first < 0xF0)) {
        length = 3;
    } else if (first < 0xE0) {
        length = 2;
    } else if (first == 0xF0) {
        return dataRunEnd(bytes, 1, available);
    } else if (first == 0xF1 || first == 0xF3) {
        length = 2;
    } else if (first == 0xF2) {
        length = 3;
    }
    return length < available ? length : available;
}

}  // namespace playback
