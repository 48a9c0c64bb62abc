// How many lanes a render shares a song over. A lane is a synthesizer of its own on a core of
// its own; it pays off only when the song keeps enough voices sounding for the lanes' work to
// outweigh what each costs on its own (its effects, the hand-over of every chunk). Below that a
// render is fastest on one synthesizer.
#pragma once

#include <cstdint>

namespace platform::synth {

// Voices sounding on average (notes held, each with a short release) that make one more lane
// worthwhile: measured on orchestral, band and piano pieces with the small General MIDI
// SoundFont, where two lanes were slower than one below about 16.
inline constexpr double kVoicesPerLane = 8.0;
// Lanes chosen without being asked for, at most: each holds the SoundFont in memory.
inline constexpr int32_t kMostChosenLanes = 4;

// The lanes for a song whose notes keep voices sounding on average (0 when unknown), with
// processors usable, at most mostLanes; one at least.
int32_t lanesForLoad(double voices, int32_t processors, int32_t mostLanes);

// The processors this process may run on (its affinity), one at least.
int32_t usableProcessors();

}  // namespace platform::synth
