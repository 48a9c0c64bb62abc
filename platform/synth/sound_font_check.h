// A SoundFont's structure, read from its chunk headers alone: the RIFF form, its three lists and
// the preset, instrument and sample tables, each whole within the file. Loading the samples is
// the synthesizer library's work and takes far longer; this check lets a graph that loads them
// later turn down a file that is plainly no SoundFont (garbage, cut short) at once.
#pragma once

#include <string>

namespace platform::synth {

// What is wrong with the file at path as a SoundFont, or empty when its structure holds.
std::string soundFontProblem(const std::string& path);

}  // namespace platform::synth
