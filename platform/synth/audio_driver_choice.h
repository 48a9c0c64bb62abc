// Which driver the synthesizer's sound goes out through when none is forced: the desktop's sound
// server first, a JACK server where the MIDI runs on JACK, else ALSA's default device. Each
// server gets a bounded time to answer; one that does not is skipped with a line saying so.
#pragma once

#include <memory>
#include <string>

#include "platform/synth/jack_sink.h"

namespace platform::synth {

// A server that does not answer within this is skipped.
inline constexpr int32_t kServerAnswerMs = 2000;
// The open of the device chosen is given up after this: longer than a server's answer, since a
// busy machine may take its time over a device that answers.
inline constexpr int32_t kDeviceOpenMs = 5000;

struct AudioDriverChoice {
    std::string driver;              // the synthesizer library's driver name, or "jack"
    std::unique_ptr<JackSink> jack;  // with "jack": our own client, connected to its server
    std::string description;         // for the line that names where the sound goes
    std::string reason;              // with no driver: why
};

// forced: the NAME of QUILL_AUDIO=driver:NAME, or empty to follow the desktop. midiBackend: the
// MIDI backend's name ("jack" lets a running JACK server take the sound too). clientName: the
// JACK client's name.
AudioDriverChoice chooseAudioDriver(const std::string& forced, const std::string& midiBackend,
                                    const std::string& clientName);

// Says once on standard error where the sound goes, unless it was the last thing said so.
void announceSoundPath(const std::string& description);

}  // namespace platform::synth
