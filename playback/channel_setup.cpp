#include "playback/channel_setup.h"

#include "engine/engine.h"
#include "playback/midi_io.h"
#include "song/midi_constants.h"

namespace playback {

static_assert(engine::kMidiChannels == song::kMidiChannels);

namespace {

int16_t dataByte(int32_t value) {
    return static_cast<int16_t>(value & song::kDataMask);
}

}  // namespace

void clearChannelSetup() {
    engine::ownDevices().channelSetup.fill(engine::ChannelSetup{});
}

void noteChannelSetup(int32_t status, int32_t data1, int32_t data2) {
    engine::ChannelSetup& setup =
        engine::ownDevices().channelSetup[static_cast<size_t>(status & song::kStatusChannelMask)];
    switch (status & song::kStatusKindMask) {
        case song::kProgramChange:
            setup.program = dataByte(data1);
            break;
        case song::kControlChange:
            if (data1 == song::kBankSelectMsb) setup.bankMsb = dataByte(data2);
            if (data1 == song::kBankSelectLsb) setup.bankLsb = dataByte(data2);
            if (data1 == song::kChannelVolume) setup.volume = dataByte(data2);
            break;
        default:
            break;
    }
}

bool setsChannelState(int32_t status) {
    const int32_t kind = status & song::kStatusKindMask;
    return status >= song::kNoteOff && status < song::kSystemExclusive && kind != song::kNoteOff &&
           kind != song::kNoteOn && kind != song::kPolyPressure;
}

void resendChannelSetup() {
    const engine::Engine& engine = engine::instance();
    if (engine.transport.playState != engine::kStarting &&
        engine.transport.playState != engine::kPlaying)
        return;
    // A copy: the sends note the same values again.
    const auto setup = engine.devices.channelSetup;
    for (int32_t channel = 0; channel < song::kMidiChannels; ++channel) {
        const engine::ChannelSetup& s = setup[static_cast<size_t>(channel)];
        const int32_t control = song::kControlChange | channel;
        if (s.bankMsb >= 0) sendShortMessage(control, song::kBankSelectMsb, s.bankMsb, false);
        if (s.bankLsb >= 0) sendShortMessage(control, song::kBankSelectLsb, s.bankLsb, false);
        if (s.program >= 0) sendShortMessage(song::kProgramChange | channel, s.program, 0, false);
        if (s.volume >= 0) sendShortMessage(control, song::kChannelVolume, s.volume, false);
    }
}

}  // namespace playback
