// The internal synthesizer when sound is off (QUILL_AUDIO=off): it takes every message and sounds
// none, loads no SoundFont and opens no device, so that output 1 is the internal synthesizer
// whatever the audio setting and the outputs keep their numbers.
#pragma once

#include <memory>

#include "platform/synth/synth_graph.h"

namespace platform::synth {

std::unique_ptr<SynthGraph> createSilentSynthGraph();

}  // namespace platform::synth
