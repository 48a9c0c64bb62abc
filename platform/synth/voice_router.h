// Shares the notes of a render out over several synthesizers ("lanes") that render side by side
// and are summed. Every message but a note-on goes to every lane, so that each lane holds the
// same channel state (programs, controllers, pedals, bends) and a note-off or pressure reaches
// its key's voices wherever they sound. A note-on goes to one lane, the least busy, except where
// the synthesizer would make it act on a voice already sounding:
// - a key still held goes where it was struck, so that striking it again ends its voice there;
// - the drum channel (10) stays in one lane: a drum's exclusive class (an open hi-hat cut by a
//   closed one) reaches only voices of the same synthesizer;
// - a channel gliding from note to note (portamento on, a portamento control, mono mode) plays
//   in the lane of its last note, which knows the note it glides from.
// Summed, the lanes give what one synthesizer would, but where one would have run out of voices
// (each lane has its share of them) and in a voice's first block (about a millisecond and a
// half), which the library renders after what the voice's slot played before. Not thread-safe:
// the render thread alone routes.
#pragma once

#include <array>
#include <cstdint>

namespace platform::synth {

class VoiceRouter {
  public:
    static constexpr int kEveryLane = -1;

    explicit VoiceRouter(int lanes);

    int lanes() const { return lanes_; }

    // The lane that the message goes to, or kEveryLane. load[i] is how busy lane i is (its
    // voices, say); lanes() values.
    int route(uint8_t status, uint8_t data1, uint8_t data2, const int32_t* load);

  private:
    static constexpr int kChannels = 16;
    static constexpr int kKeys = 128;
    static constexpr int kDrumChannel = 9;

    void reset();
    int leastBusy(const int32_t* load) const;

    int lanes_;
    std::array<int8_t, kChannels * kKeys> keyLane_{};  // lane of the key's held note, or -1
    std::array<int8_t, kChannels> lastLane_{};         // lane of the channel's last note, or -1
    std::array<bool, kChannels> portamento_{};         // controller 65 at 64 or more
    std::array<bool, kChannels> portamentoControl_{};  // controller 84 waits for its note
    std::array<bool, kChannels> mono_{};               // mono mode (controller 126)
};

}  // namespace platform::synth
