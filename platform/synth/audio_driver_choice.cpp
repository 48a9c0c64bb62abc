#include "platform/synth/audio_driver_choice.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/synth/sound_server_probe.h"

namespace platform::synth {

namespace {

AudioDriverChoice viaJack(const std::string& clientName) {
    AudioDriverChoice choice;
    JackSink::Failure failure;
    choice.jack = JackSink::connect(clientName, kServerAnswerMs, failure);
    if (!choice.jack) {
        if (failure.timedOut)
            std::fprintf(stderr, "quillXtra: %s; skipped\n", failure.reason.c_str());
        choice.reason = failure.reason;
        return choice;
    }
    choice.driver = "jack";
    choice.description = "jack (client " + choice.jack->clientName() + ", " +
                         std::to_string(choice.jack->sampleRate()) + " Hz, " +
                         std::to_string(choice.jack->bufferFrames()) + " frames a period)";
    return choice;
}

}  // namespace

AudioDriverChoice chooseAudioDriver(const std::string& forced, const std::string& midiBackend,
                                    const std::string& clientName) {
    if (forced == "jack") {
        AudioDriverChoice choice = viaJack(clientName);
        if (!choice.jack) choice.reason = "cannot open the JACK audio driver: " + choice.reason;
        return choice;
    }
    AudioDriverChoice choice;
    if (forced == "pulseaudio") {
        // The library's own wait for a server that never readies a stream is 20 s.
        const ServerProbe pulse = probePulseServer(std::chrono::milliseconds(kServerAnswerMs));
        if (pulse.answer == ServerAnswer::kSilent) {
            choice.reason = "cannot open the pulseaudio driver: the sound server " +
                            (pulse.server.empty() ? "" : pulse.server + " ") +
                            "did not take a stream within " + std::to_string(kServerAnswerMs) +
                            " ms";
            return choice;
        }
        if (pulse.answer == ServerAnswer::kAbsent) {
            choice.reason = "cannot open the pulseaudio driver: no sound server is running";
            return choice;
        }
        choice.driver = forced;
        choice.description = "pulseaudio (" + (pulse.server.empty() ? "?" : pulse.server) + ")";
        return choice;
    }
    if (!forced.empty()) {
        choice.driver = forced;
        choice.description = forced;
        return choice;
    }
    const ServerProbe pulse = probePulseServer(std::chrono::milliseconds(kServerAnswerMs));
    if (pulse.answer == ServerAnswer::kAnswered) {
        choice.driver = "pulseaudio";
        choice.description = "pulseaudio (" + (pulse.server.empty() ? "?" : pulse.server) + ")";
        return choice;
    }
    if (pulse.answer == ServerAnswer::kSilent) {
        std::fprintf(stderr,
                     "quillXtra: the sound server %sdid not take a stream within %d ms; skipped\n",
                     pulse.server.empty() ? "" : (pulse.server + " ").c_str(), kServerAnswerMs);
    }
    if (midiBackend == "jack") {
        AudioDriverChoice jack = viaJack(clientName);
        if (jack.jack) return jack;
    }
    choice.driver = "alsa";
    choice.description = "alsa (the default device)";
    return choice;
}

void announceSoundPath(const std::string& description) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> guard(mutex);
    if (description == last) return;
    last = description;
    std::fprintf(stderr, "quillXtra: sound through %s\n", description.c_str());
}

}  // namespace platform::synth
