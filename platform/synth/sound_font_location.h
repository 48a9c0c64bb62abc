// Where the synthesizer finds its General MIDI SoundFont: QUILL_SOUNDFONT, or the Debian package's
// default. Header-only, so that the command can name the file when the synthesizer cannot start.
#pragma once

#include <cstdlib>
#include <string>

namespace platform::synth {

inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

inline std::string soundFontLocation() {
    const char* soundFont = std::getenv("QUILL_SOUNDFONT");
    return soundFont && *soundFont ? soundFont : kDefaultSoundFont;
}

}  // namespace platform::synth
