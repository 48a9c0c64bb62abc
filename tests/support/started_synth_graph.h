// A synthesizer graph of a test, built, initialised and started in one step, with its SoundFont
// loaded as before a song plays.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/synth/synth_graph.h"

namespace testing_support {

// The first step that fails fails the test; wrap the call in ASSERT_NO_FATAL_FAILURE to end the
// test there.
inline void startSynthGraph(platform::synth::SynthGraph& graph) {
    ASSERT_EQ(graph.build(), 0) << graph.lastError();
    ASSERT_EQ(graph.initialize(), 0) << graph.lastError();
    ASSERT_EQ(graph.start(), 0) << graph.lastError();
    ASSERT_TRUE(graph.prepareToSound(0)) << graph.lastError();
}

inline std::unique_ptr<platform::synth::SynthGraph> startedSynthGraph(
    const platform::synth::SynthSettings& settings) {
    auto graph = platform::synth::createSynthGraph(settings);
    startSynthGraph(*graph);
    return graph;
}

}  // namespace testing_support
