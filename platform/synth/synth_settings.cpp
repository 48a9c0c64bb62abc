#include <algorithm>
#include <cstdlib>

#include "platform/synth/normalized_settings.h"
#include "platform/synth/sound_font_location.h"
#include "platform/synth/synth_graph.h"

namespace platform::synth {

SynthSettings settingsFromEnvironment() {
    SynthSettings settings;
    settings.soundFont = soundFontLocation();
    const char* audio = std::getenv("QUILL_AUDIO");
    settings.audio = audio ? audio : "";
    if (const char* seconds = std::getenv("QUILL_RENDER_SECONDS"); seconds && *seconds) {
        char* end = nullptr;
        const double value = std::strtod(seconds, &end);
        if (end != nullptr && *end == '\0' && value > 0 && value < 1.0e7)
            settings.renderSeconds = value;
    }
    // The render's own level and sample rate; the sound device keeps the defaults.
    if (settings.audio.rfind("render:", 0) == 0) {
        if (const char* gain = std::getenv("QUILL_RENDER_GAIN"); gain && *gain) {
            char* end = nullptr;
            const double value = std::strtod(gain, &end);
            if (end != nullptr && *end == '\0' && value >= 0 && value <= 10) settings.gain = value;
        }
        if (const char* rate = std::getenv("QUILL_RENDER_RATE"); rate && *rate) {
            const long value = std::strtol(rate, nullptr, 10);  // saturates at LONG_MAX
            settings.sampleRate = static_cast<int32_t>(std::clamp(value, 8000L, 192000L));
        }
    }
    if (const char* cores = std::getenv("QUILL_RENDER_CORES"); cores && *cores) {
        const long count = std::strtol(cores, nullptr, 10);  // saturates at LONG_MAX
        settings.renderLanes = static_cast<int32_t>(std::clamp(count, 1L, long{kMostRenderLanes}));
    }
    return settings;
}

bool synthesizerOff(const SynthSettings& settings) {
    return settings.audio == "off";
}

SynthSettings normalizedSettings(const SynthSettings& settings) {
    SynthSettings result = settings;
    result.sampleRate = std::clamp<int32_t>(settings.sampleRate, 8000, 192000);
    // Whole synthesizer blocks, so that a period never splits one.
    const int32_t period = std::clamp<int32_t>(settings.periodFrames, 64, 4096);
    result.periodFrames = period / 64 * 64;
    result.renderLanes = std::clamp<int32_t>(settings.renderLanes, 0, kMostRenderLanes);
    result.gain = settings.gain >= 0 && settings.gain <= 10 ? settings.gain : 1.0;
    return result;
}

}  // namespace platform::synth
