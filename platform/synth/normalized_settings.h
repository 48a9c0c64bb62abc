// Synthesizer settings brought into the ranges the graph works with (saturating, never failing).
#pragma once

#include "platform/synth/synth_graph.h"

namespace platform::synth {

SynthSettings normalizedSettings(const SynthSettings& settings);

}  // namespace platform::synth
