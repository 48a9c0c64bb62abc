#include "playback/input_ring.h"

namespace playback {

namespace {

int32_t ringSlot(int32_t index) {
    return ((index % engine::kInputRingSize) + engine::kInputRingSize) % engine::kInputRingSize;
}

}  // namespace

void recordInput(int32_t timeMs, uint32_t message) {
    engine::Engine& engine = engine::instance();
    const int32_t next = ringSlot(engine.writeIndex + 1);
    // Reaching the read index would make a full ring look empty: give up the oldest entry.
    if (next == ringSlot(engine.readIndex)) engine.readIndex = ringSlot(engine.readIndex + 1);
    engine.writeIndex = next;
    engine.inputRing[next] = engine::InputRingEntry{timeMs, message};
}

bool takeInput(engine::InputRingEntry* entry) {
    engine::Engine& engine = engine::instance();
    if (engine.readIndex == engine.writeIndex) return false;
    engine.readIndex = ringSlot(engine.readIndex + 1);
    *entry = engine.inputRing[engine.readIndex];
    return true;
}

bool inputWaiting() {
    const engine::Engine& engine = engine::instance();
    return engine.readIndex != engine.writeIndex;
}

void flushInput() {
    engine::Engine& engine = engine::instance();
    engine.readIndex = -1;
    engine.writeIndex = -1;
}

}  // namespace playback
