#include "playback/input_ring.h"

namespace playback {

namespace {

int32_t ringSlot(int32_t index) {
    return ((index % frame::kInputRingSize) + frame::kInputRingSize) % frame::kInputRingSize;
}

}  // namespace

void recordInput(int32_t timeMs, uint32_t message) {
    frame::EngineState& engine = frame::engine();
    const int32_t next = ringSlot(engine.writeIndex + 1);
    // Reaching the read index would make a full ring look empty: give up the oldest entry.
    if (next == ringSlot(engine.readIndex)) engine.readIndex = ringSlot(engine.readIndex + 1);
    engine.writeIndex = next;
    engine.inputRing[next] = frame::InputRingEntry{timeMs, message};
}

bool takeInput(frame::InputRingEntry* entry) {
    frame::EngineState& engine = frame::engine();
    if (engine.readIndex == engine.writeIndex) return false;
    engine.readIndex = ringSlot(engine.readIndex + 1);
    *entry = engine.inputRing[engine.readIndex];
    return true;
}

bool inputWaiting() {
    const frame::EngineState& engine = frame::engine();
    return engine.readIndex != engine.writeIndex;
}

void flushInput() {
    frame::EngineState& engine = frame::engine();
    engine.readIndex = -1;
    engine.writeIndex = -1;
}

}  // namespace playback
