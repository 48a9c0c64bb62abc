// Placeholders until the platform layer lands. Delete each entry when it is implemented.
#include "platform/midi/backend_factories.h"

namespace platform::midi {
std::unique_ptr<MidiBackend> createAlsaBackend() {
    return nullptr;
}
std::unique_ptr<MidiBackend> createJackBackend() {
    return nullptr;
}
}  // namespace platform::midi
