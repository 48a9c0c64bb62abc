// The memory a SoundFont's load needs and the room the process has for it. The synthesizer
// library does not survive every allocation that fails while it loads (nor does its thread
// pool, which ends the process when it cannot start a thread), so a load that would not fit
// under the process's limits is not begun: it fails as out of memory instead.
#pragma once

#include <cstdint>
#include <string>

namespace platform::synth {

// Bytes the process may still map under its address-space and data limits; UINT64_MAX when
// neither is set.
uint64_t memoryRoom();

// What loading the SoundFont at path into one more synthesizer takes at most: its samples, the
// synthesizer's own buffers, and a stack for each thread of the library's loading pool.
uint64_t soundFontLoadNeeds(const std::string& path);

}  // namespace platform::synth
