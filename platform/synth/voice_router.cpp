#include "platform/synth/voice_router.h"

#include <algorithm>

namespace platform::synth {

namespace {

constexpr uint8_t kPortamento = 65;
constexpr uint8_t kPortamentoControl = 84;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kAllNotesOff = 123;  // 124 to 127 end the held notes too
constexpr uint8_t kMonoOn = 126;
constexpr uint8_t kPolyOn = 127;

}  // namespace

VoiceRouter::VoiceRouter(int lanes) : lanes_(std::clamp(lanes, 1, 127)) {
    reset();
}

void VoiceRouter::reset() {
    keyLane_.fill(-1);
    lastLane_.fill(-1);
    portamento_.fill(false);
    portamentoControl_.fill(false);
    mono_.fill(false);
}

int VoiceRouter::leastBusy(const int32_t* load) const {
    int best = 0;
    for (int lane = 1; lane < lanes_; ++lane)
        if (load[lane] < load[best]) best = lane;
    return best;
}

int VoiceRouter::route(uint8_t status, uint8_t data1, uint8_t data2, const int32_t* load) {
    if (status == 0xFF) {  // system reset
        reset();
        return kEveryLane;
    }
    const int kind = status & 0xF0;
    const int channel = status & 0x0F;
    const int key = data1 & 0x7F;
    int8_t& held = keyLane_[static_cast<size_t>(channel * kKeys + key)];
    if (kind == 0x80 || (kind == 0x90 && (data2 & 0x7F) == 0)) {
        held = -1;
        return kEveryLane;
    }
    if (kind == 0xB0) {
        const auto index = static_cast<size_t>(channel);
        const int value = data2 & 0x7F;
        switch (data1 & 0x7F) {
            case kPortamento:
                portamento_[index] = value >= 64;
                break;
            case kPortamentoControl:
                portamentoControl_[index] = true;
                break;
            case kResetControllers:
                portamento_[index] = false;
                portamentoControl_[index] = false;
                break;
            case kMonoOn:
                mono_[index] = true;
                break;
            case kPolyOn:
                mono_[index] = false;
                break;
            default:
                break;
        }
        const int controller = data1 & 0x7F;
        if (controller == kAllSoundOff || controller >= kAllNotesOff) {
            std::fill_n(keyLane_.begin() + channel * kKeys, kKeys, int8_t{-1});
        }
        return kEveryLane;
    }
    if (kind != 0x90 || lanes_ == 1) return kind == 0x90 ? 0 : kEveryLane;

    const auto index = static_cast<size_t>(channel);
    int lane = held;
    if (lane < 0) {
        const bool glides = portamento_[index] || portamentoControl_[index] || mono_[index];
        if ((channel == kDrumChannel || glides) && lastLane_[index] >= 0) {
            lane = lastLane_[index];
        } else {
            lane = leastBusy(load);
        }
    }
    portamentoControl_[index] = false;  // it acts on the next note alone
    held = static_cast<int8_t>(lane);
    lastLane_[index] = static_cast<int8_t>(lane);
    return lane;
}

}  // namespace platform::synth
