// Chooses the MIDI backend by name: one table, no conditional compilation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/midi/backend_factories.h"
#include "platform/midi/jack/jack_session.h"
#include "platform/midi/midi_backend.h"
#include "platform/midi/virtual/virtual_midi.h"

namespace platform::midi {

std::unique_ptr<MidiBackend> createVirtualMidiBackend() {
    return virtual_midi::createVirtualBackend();
}

namespace {

struct BackendEntry {
    const char* name;
    std::unique_ptr<MidiBackend> (*create)();
};

constexpr BackendEntry kBackends[] = {
    {"alsa", &createAlsaBackend},
    {"jack", &createJackBackend},
    {"virtual", &createVirtualMidiBackend},
};

std::unique_ptr<MidiBackend> createAutomatic() {
    // The sequencer device tells that ALSA is there. Without it, JACK: its server may start
    // later, and the JACK backend finds it then.
    if (access("/dev/snd/seq", F_OK) == 0) {
        if (auto backend = createAlsaBackend()) return backend;
    }
    return createJackBackend();
}

}  // namespace

std::unique_ptr<MidiBackend> createBackend(std::string_view choice) {
    if (choice.empty() || choice == "auto") return createAutomatic();
    for (const BackendEntry& entry : kBackends) {
        if (choice != entry.name) continue;
        if (auto backend = entry.create()) {
            if (backend->name() == std::string_view("jack") && !jackServerAnswers())
                std::fprintf(stderr,
                             "quill: no JACK server is running; its ports are listed once one "
                             "starts\n");
            return backend;
        }
        std::fprintf(stderr, "quill: MIDI backend \"%s\" is not available; using virtual\n",
                     entry.name);
        return createVirtualMidiBackend();
    }
    std::fprintf(
        stderr, "quill: unknown MIDI backend \"%.*s\" (auto, alsa, jack, virtual); using virtual\n",
        static_cast<int>(choice.size()), choice.data());
    return createVirtualMidiBackend();
}

std::unique_ptr<MidiBackend> createBackendFromEnvironment() {
    const char* choice = std::getenv("QUILL_MIDI");
    return createBackend(choice ? std::string_view(choice) : std::string_view());
}

}  // namespace platform::midi
