#include "cli/sequencer_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "cli/escaped_text.h"
#include "cli/output_file.h"
#include "cli/session.h"
#include "cli/stop_signals.h"
#include "cli/xtra_settings.h"
#include "platform/synth/sound_font_location.h"
#include "timebase/file_channels.h"

namespace quill {

namespace {

constexpr const char* kRetryMarker = "QUILL_AUDIO_RETRY";

bool soundOff() {
    return xtraSetting("QUILL_AUDIO") == "off";
}

bool wantsSoundDevice() {
    const std::string audio = xtraSetting("QUILL_AUDIO").value_or("");
    return audio.empty() || audio == "default";
}

// Runs this program again with the same arguments and a new QUILL_AUDIO.
[[noreturn]] void runAgain(const std::string& audio) {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
            parts.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<char*> argv;
    for (auto& p : parts)
        argv.push_back(p.data());
    argv.push_back(nullptr);
    setenv("QUILL_AUDIO", audio.c_str(), 1);
    setenv(kRetryMarker, "1", 1);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    std::perror("quill: cannot run again");
    _exit(1);
}

}  // namespace

host::Xtra* openSequencer(CommandContext& context, const std::string& fallbackAudio,
                          const std::string& fallbackNote) {
    host::Host& host = openHost(context);
    host::Xtra* xtra = host.findXtra("quillXtra");
    if (xtra == nullptr) {
        context.err << "quill: the sequencer Xtra is not in " << context.xtrasFolder << std::endl;
        return nullptr;
    }
    // The first call starts the engine; an open device layer always lists the synthesizer.
    host::Value outputs = xtra->call("qxGetOutputList", {}).result;
    if (outputs.count() > 0 || soundOff()) return xtra;

    // A SoundFont that cannot be read is no fault of the sound device: no second try. Only a
    // regular file is opened: a FIFO would wait for a writer for ever.
    if (const std::string soundFont = platform::synth::soundFontLocation();
        !cli::inputProblem(soundFont).empty() || !std::ifstream(soundFont, std::ios::binary)) {
        context.err << "quill: the internal synthesizer could not start: cannot read the SoundFont "
                    << cli::printable(soundFont)
                    << " (QUILL_SOUNDFONT names a General MIDI SoundFont)" << std::endl;
        return nullptr;
    }
    const bool retried = std::getenv(kRetryMarker) != nullptr;
    if (wantsSoundDevice() && !retried && !fallbackAudio.empty()) {
        context.err << "quill: no sound device could be opened; " << fallbackNote << std::endl;
        // A stop signal that came already would be lost in the new program. Those that come from
        // here on wait, blocked, and the new program takes them once its handlers are in place
        // (the mask and what is pending survive the exec); unblocked, they would end it unseen
        // while it starts.
        blockStopSignals();
        if (stopSignal() != 0) return nullptr;
        runAgain(fallbackAudio);
    }
    context.err << "quill: the internal synthesizer could not start (is QUILL_SOUNDFONT a "
                   "General MIDI SoundFont, and can QUILL_AUDIO be opened?)"
                << std::endl;
    return nullptr;
}

void keepFileChannels() {
    tellXtras(timebase::kFileChannelsVariable, timebase::kFileChannelsKept);
}

void keepFileEventsAsWritten() {
    tellXtras(timebase::kFileEventsVariable, timebase::kFileEventsWritten);
}

void withoutSound() {
    tellXtras("QUILL_AUDIO", "off");
}

bool isFallbackRun() {
    return std::getenv(kRetryMarker) != nullptr;
}

bool parseNumber(const std::string& text, long long low, long long high, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

bool parseSeconds(const std::string& text, double* out) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(value >= 0.01) || !(value <= 1e6))
        return false;
    *out = value;
    return true;
}

}  // namespace quill
