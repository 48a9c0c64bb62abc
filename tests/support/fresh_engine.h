// A fresh sequencer engine for a test that links it in and never starts it: the engine's record
// (transport, metronome, reader state, lists, device record) and the tempo map, as in a new
// process.
#pragma once

#include "engine/engine.h"
#include "timebase/tempo_map.h"

namespace testing_support {

inline void freshEngine() {
    engine::resetEngine();
    timebase::clearTempoMap();
}

}  // namespace testing_support
