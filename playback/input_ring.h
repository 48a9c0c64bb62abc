// The ring of received note and sustain messages (Engine::inputRing with writeIndex and
// readIndex, both -1 when empty). Caller holds EngineLock.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace playback {

// Writes one entry. When the ring is full (1023 unread), the oldest unread entry is dropped, so
// a burst keeps its newest 1023 messages.
void recordInput(int32_t timeMs, uint32_t message);
// Takes the oldest unread entry; false when none waits.
bool takeInput(engine::InputRingEntry* entry);
bool inputWaiting();
void flushInput();

}  // namespace playback
