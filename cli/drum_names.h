// The General MIDI percussion key map: the sound each key of channel 10 plays.
#pragma once

#include <string>

namespace cli {

// The channel a file plays its percussion on, counted from 1.
inline constexpr int kDrumChannel = 10;

// "Acoustic Snare" for key 38; keys outside the map (below 35, above 81) are "drum 27".
std::string drumName(int key);

}  // namespace cli
