// One synthesizer kept aside between graphs. The device layer disposes its graph and builds a new
// one on every setup change, with the engine lock held; loading the SoundFont again each time
// would stall playback (tens of milliseconds for a small General MIDI set, seconds for a large
// one). A disposed graph parks its reset synthesizer here and the next build with the same
// SoundFont file and settings takes it back.
#pragma once

#include <fluidsynth.h>

#include <string>

namespace platform::synth {

struct SynthInstance {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
};

// The parked instance when it was made for key (it is then no longer parked); else empty.
SynthInstance takeParkedSynth(const std::string& key);
// Parks the instance for key; one parked before is deleted.
void parkSynth(const std::string& key, SynthInstance instance);
// What a synthesizer made now would be parked under: the SoundFont file as it is on disk
// (path, size, modification time) and the settings that shape the synthesizer.
std::string parkingKey(const std::string& soundFont, const std::string& extra);

}  // namespace platform::synth
