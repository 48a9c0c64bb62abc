#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/host_settings.h"
#include "platform/synth/normalized_settings.h"
#include "platform/synth/sound_font_location.h"
#include "platform/synth/synth_graph.h"

namespace platform::synth {

namespace {

// The value as it may be shown: control characters and bytes past ASCII as '?', long ones cut.
std::string shown(const char* value) {
    std::string text;
    for (const char* at = value; *at != '\0' && text.size() < 40; ++at)
        text += *at >= 0x20 && *at < 0x7F ? *at : '?';
    if (std::strlen(value) > 40) text += "...";
    return text;
}

// Says once a process (per variable and value) that a setting cannot be used, and what is used.
void reportUnusable(const char* name, const char* value, const char* wanted,
                    const std::string& used) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard<std::mutex> guard(mutex);
    if (!reported.insert(std::string(name) + "=" + value).second) return;
    std::fprintf(stderr, "quill: %s=\"%s\" is not %s; using %s\n", name, shown(value).c_str(),
                 wanted, used.c_str());
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The variable's number when it is one within [low, high] (whole: an integer); past a bound,
// the bound (below low, the fallback where clampLow is false); anything else, the fallback.
// Unset or empty: the fallback, without a word.
double numberSetting(const char* name, double low, double high, bool whole, double fallback,
                     const char* wanted, const char* fallbackWords, bool clampLow = true) {
    const std::optional<std::string> given = setting(name);
    if (!given || given->empty()) return fallback;
    const char* text = given->c_str();
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    const bool read = end != text && *end == '\0' && !std::isnan(value) &&
                      (!whole || (std::isfinite(value) && value == std::floor(value)));
    if (!read) {
        reportUnusable(name, text, wanted, fallbackWords);
        return fallback;
    }
    if (value < low && !clampLow) {
        reportUnusable(name, text, wanted, fallbackWords);
        return fallback;
    }
    if (value < low || value > high) {
        const double bound = value < low ? low : high;
        reportUnusable(name, text, wanted, number(bound));
        return bound;
    }
    return value;
}

}  // namespace

SynthSettings settingsFromEnvironment() {
    SynthSettings settings;
    settings.soundFont = soundFontLocation();
    settings.audio = setting("QUILL_AUDIO").value_or("");
    // Every setting is read and checked the same way; one that cannot be used is said once, with
    // what is used instead.
    settings.renderSeconds =
        numberSetting("QUILL_RENDER_SECONDS", 0.001, 1.0e7, false, 0,
                      "a number of seconds from 0.001 to 10000000", "the song's end", false);
    // The render's own level and sample rate; the sound device keeps the defaults.
    if (settings.audio.rfind("render:", 0) == 0) {
        settings.gain = numberSetting("QUILL_RENDER_GAIN", 0, 10, false, settings.gain,
                                      "a level from 0 to 10", number(settings.gain).c_str());
        settings.sampleRate = static_cast<int32_t>(
            numberSetting("QUILL_RENDER_RATE", 8000, 192000, true, settings.sampleRate,
                          "a whole number of frames a second from 8000 to 192000",
                          std::to_string(settings.sampleRate).c_str()));
    }
    settings.renderLanes = static_cast<int32_t>(
        numberSetting("QUILL_RENDER_CORES", 1, kMostRenderLanes, true, 0,
                      "a whole number of synthesizers from 1 to 16", "the default"));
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
