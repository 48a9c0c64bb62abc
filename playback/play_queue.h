// The play queue and the metronome list: time-ordered doubly linked nodes, built by qxPlay and
// consumed by the player task. Guarded by EngineLock.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/node_list.h"

#include "song/midi_constants.h"

namespace playback {

using engine::kNoNode;
using engine::NodeList;
using engine::QueueNode;

// The engine's two lists.
inline NodeList& playQueue() {
    return engine::ownTransport().playQueue;
}
inline NodeList& metronomeList() {
    return engine::ownMetronome().list;
}

void buildMetronome(int32_t originTick);

// Repeat length of the metronome list: 120 quarter notes.
inline constexpr int32_t kMetronomeClicks = 120;
using song::kTicksPerQuarter;
inline constexpr int32_t kMetronomeRepeatTicks = kMetronomeClicks * kTicksPerQuarter;

}  // namespace playback
