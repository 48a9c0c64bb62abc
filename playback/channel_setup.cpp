#include "playback/channel_setup.h"

#include "engine/engine.h"
#include "playback/midi_io.h"

namespace playback {

namespace {

constexpr int32_t kBankMsb = 0;
constexpr int32_t kBankLsb = 32;
constexpr int32_t kVolume = 7;

int16_t dataByte(int32_t value) {
    return static_cast<int16_t>(value & 0x7F);
}

}  // namespace

void clearChannelSetup() {
    engine::instance().channelSetup.fill(engine::ChannelSetup{});
}

void noteChannelSetup(int32_t status, int32_t data1, int32_t data2) {
    engine::ChannelSetup& setup =
        engine::instance().channelSetup[static_cast<size_t>(status & 0x0F)];
    switch (status & 0xF0) {
        case 0xC0:
            setup.program = dataByte(data1);
            break;
        case 0xB0:
            if (data1 == kBankMsb) setup.bankMsb = dataByte(data2);
            if (data1 == kBankLsb) setup.bankLsb = dataByte(data2);
            if (data1 == kVolume) setup.volume = dataByte(data2);
            break;
        default:
            break;
    }
}

void resendChannelSetup() {
    engine::Engine& engine = engine::instance();
    if (engine.playState != engine::kStarting && engine.playState != engine::kPlaying) return;
    // A copy: the sends note the same values again.
    const auto setup = engine.channelSetup;
    for (int32_t channel = 0; channel < engine::kSetupChannels; ++channel) {
        const engine::ChannelSetup& s = setup[static_cast<size_t>(channel)];
        if (s.bankMsb >= 0) sendShortMessage(0xB0 | channel, kBankMsb, s.bankMsb, false);
        if (s.bankLsb >= 0) sendShortMessage(0xB0 | channel, kBankLsb, s.bankLsb, false);
        if (s.program >= 0) sendShortMessage(0xC0 | channel, s.program, 0, false);
        if (s.volume >= 0) sendShortMessage(0xB0 | channel, kVolume, s.volume, false);
    }
}

}  // namespace playback
