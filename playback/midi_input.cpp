// The input port's read callback: records note and sustain-pedal messages into the input ring
// and echoes them when thru is on. Runs on the platform's receive thread; allocates nothing.
#include <cstdint>

#include "engine/engine.h"
#include "platform/clock.h"
#include "playback/input_ring.h"
#include "playback/midi_io.h"
#include "playback/midi_io_state.h"
#include "playback/midi_message.h"
#include "song/midi_constants.h"

namespace playback {

namespace {

// How long a sender that writes into the input port keeps counting as an input after its last
// message.
constexpr int32_t kWriterQuietMs = 2000;

bool isRecorded(uint8_t status, uint8_t data1) {
    const int32_t kind = status & song::kStatusKindMask;
    return kind == song::kNoteOff || kind == song::kNoteOn ||
           (kind == song::kControlChange && data1 == song::kSustainPedal);
}

void record(MidiIO& io, platform::midi::Endpoint source, uint64_t timeNs, uint8_t status,
            uint8_t data1, uint8_t data2) {
    const engine::Engine& engine = engine::instance();
    if (io.lockedSource == platform::midi::kNoEndpoint) io.lockedSource = source;
    const auto receivedMs = static_cast<uint32_t>(timeNs / 1000000u);
    const auto timeMs = static_cast<int32_t>(receivedMs - engine.lifetime.startMs);
    recordInput(timeMs, static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
                            static_cast<uint32_t>(data2) << 16);
    // The echo takes the input volume only: it bypasses the output volume and the track mutes.
    if (engine.devices.thruEnabled) sendToDevice(status, data1, data2, engine.devices.inputVolume);
}

// A sender that is no source of the scan writes into the input port: it counts as an input
// from now until it has been quiet for kWriterQuietMs. The oldest entry makes room.
void noteWriter(MidiIO& io, platform::midi::Endpoint sender) {
    if (sender == platform::midi::kNoEndpoint) return;
    for (const platform::midi::Endpoint source : io.sources)
        if (source == sender) return;
    const uint32_t now = platform::nowMs();
    engine::MidiIO::Writer* slot = &io.writers[0];
    for (engine::MidiIO::Writer& writer : io.writers) {
        if (writer.endpoint == sender) {
            slot = &writer;
            break;
        }
        if (writer.endpoint == platform::midi::kNoEndpoint ||
            static_cast<int32_t>(writer.lastMs - slot->lastMs) < 0)
            slot = &writer;
    }
    slot->endpoint = sender;
    slot->lastMs = now;
}

}  // namespace

int32_t inputCount() {
    MidiIO& io = midiIO();
    const uint32_t now = platform::nowMs();
    int32_t writing = 0;
    for (const engine::MidiIO::Writer& writer : io.writers) {
        if (writer.endpoint != platform::midi::kNoEndpoint &&
            static_cast<int32_t>(now - writer.lastMs) < kWriterQuietMs)
            ++writing;
    }
    return io.sourceCount + writing;
}

void onInputPackets(const platform::midi::PacketList& packets, void* connectionRef, void*) {
    MidiIO& io = midiIO();
    if (!io.callbacksActive.load(std::memory_order_acquire)) return;
    engine::EngineLockGuard lock;
    if (!engine::instance().devices.midiActive || packets.packets == nullptr) return;

    const auto source =
        static_cast<platform::midi::Endpoint>(reinterpret_cast<uintptr_t>(connectionRef));
    noteWriter(io, source);
    // Input stays locked to the first source that sent something worth recording.
    if (io.lockedSource != platform::midi::kNoEndpoint && io.lockedSource != source) return;

    for (uint32_t p = 0; p < packets.count; ++p) {
        const platform::midi::Packet& packet = packets.packets[p];
        if (packet.bytes == nullptr) continue;
        uint32_t position = 0;
        while (position < packet.length) {
            const uint8_t* message = packet.bytes + position;
            const uint32_t available = packet.length - position;
            const uint8_t kind = message[0] >> 4;
            if ((kind == 0x8 || kind == 0x9 || kind == 0xB) && available >= 3 &&
                isRecorded(message[0], message[1])) {
                record(io, source, packet.timeNs, message[0], message[1], message[2]);
            }
            position += messageLength(message, available);
        }
    }
}

}  // namespace playback
