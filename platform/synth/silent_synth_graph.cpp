#include "platform/synth/silent_synth_graph.h"

namespace platform::synth {

namespace {

class SilentSynthGraph final : public SynthGraph {
  public:
    int32_t build() override { return 0; }
    int32_t initialize() override { return 0; }
    int32_t start() override { return 0; }
    int32_t stop() override { return 0; }
    void dispose() override {}
    void midiEvent(uint8_t, uint8_t, uint8_t) override {}
    void flush() override {}
    std::string lastError() const override { return {}; }
};

}  // namespace

std::unique_ptr<SynthGraph> createSilentSynthGraph() {
    return std::make_unique<SilentSynthGraph>();
}

}  // namespace platform::synth
