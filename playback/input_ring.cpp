#include "playback/input_ring.h"

namespace playback {

namespace {

int32_t ringSlot(int32_t index) {
    return ((index % engine::kInputRingSize) + engine::kInputRingSize) % engine::kInputRingSize;
}

}  // namespace

void recordInput(int32_t timeMs, uint32_t message) {
    engine::Devices& devices = engine::ownDevices();
    const int32_t next = ringSlot(devices.writeIndex + 1);
    // Reaching the read index would make a full ring look empty: give up the oldest entry.
    if (next == ringSlot(devices.readIndex)) devices.readIndex = ringSlot(devices.readIndex + 1);
    devices.writeIndex = next;
    devices.inputRing[next] = engine::InputRingEntry{timeMs, message};
}

bool takeInput(engine::InputRingEntry* entry) {
    engine::Devices& devices = engine::ownDevices();
    if (devices.readIndex == devices.writeIndex) return false;
    devices.readIndex = ringSlot(devices.readIndex + 1);
    *entry = devices.inputRing[devices.readIndex];
    return true;
}

bool inputWaiting() {
    const engine::Devices& devices = engine::instance().devices;
    return devices.readIndex != devices.writeIndex;
}

void flushInput() {
    engine::Devices& devices = engine::ownDevices();
    devices.readIndex = -1;
    devices.writeIndex = -1;
}

}  // namespace playback
