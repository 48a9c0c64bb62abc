// The synthesizer's WAV files: 16-bit stereo, written as a plain WAV file while they stay within
// its 4 GiB limit and as RF64 (the same format with 64-bit lengths) beyond it, so that no length
// in the header ever wraps. Opened only where a regular file is or none yet.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace platform::synth {

// The opened file, or null with the reason in *error.
SNDFILE* openWavForWriting(const std::string& path, int32_t sampleRate, std::string* error);

}  // namespace platform::synth
