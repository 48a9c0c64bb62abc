// The user's settings for the command: $XDG_CONFIG_HOME/quill/config (else
// ~/.config/quill/config), lines of "key = value", "#" starting a comment line. The keys are
// soundfont, audio and output; each stands for its environment variable (QUILL_SOUNDFONT,
// QUILL_AUDIO, QUILL_OUTPUT) where the environment has none, which is how the command hands it
// to the sequencer: the command line wins over the environment, which wins over the file.
#pragma once

#include <ostream>
#include <string>

namespace quill {

// The settings file's path; empty without XDG_CONFIG_HOME or HOME.
std::string settingsPath();

// Makes path the synthesizer's SoundFont for this run (--soundfont): the reason it cannot be
// read ("cannot read the SoundFont PATH: no such file"), else "" with QUILL_SOUNDFONT set.
std::string chooseSoundFont(const std::string& path);

// Reads the file, when there is one, into the environment. A line that is no setting, or a file
// that cannot be read, is said on err ("quill: FILE:LINE: ...") and the rest still counts.
void applySettingsFile(std::ostream& err);

}  // namespace quill
