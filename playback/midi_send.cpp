// The one send path: velocity scaling and delivery to the synthesizer or the selected
// destination.
#include <cstdint>

#include "engine/engine.h"
#include "platform/clock.h"
#include "playback/channel_setup.h"
#include "playback/midi_io.h"
#include "playback/midi_io_state.h"
#include "playback/midi_message.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"

namespace playback {

namespace {

constexpr int32_t kNotSent = -1;

bool isNoteMessage(int32_t status) {
    const int32_t kind = (status & 0xF0) >> 4;
    return kind == 0x8 || kind == 0x9;
}

}  // namespace

int32_t sendToDevice(int32_t status, int32_t data1, int32_t data2, double scale) {
    MidiIO& io = midiIO();
    const auto statusByte = static_cast<uint8_t>(status & 0xFF);
    const auto data1Byte = static_cast<uint8_t>(data1 & 0xFF);
    auto velocity = static_cast<uint8_t>(data2 & 0xFF);
    if (isNoteMessage(status) && data2 > 0) {
        velocity =
            static_cast<uint8_t>(song::truncateToInt32(static_cast<double>(data2) * scale) & 0xFF);
        // A scaled note-on must not turn into a note-off.
        if (velocity == 0) velocity = 1;
    }
    // Data bytes where a status belongs are no message: nothing to deliver.
    if (statusByte < 0x80) return kNotSent;

    if (io.synthActive) {
        if (!io.synthGraph) return kNotSent;
        io.synthGraph->midiEvent(statusByte, data1Byte, velocity);
        return 0;
    }
    if (io.currentDestination != platform::midi::kNoEndpoint && io.outputPort && io.backend) {
        const uint8_t bytes[3] = {statusByte, data1Byte, velocity};
        const auto length = static_cast<uint16_t>(messageLength(bytes, 3));
        return io.backend->send(io.currentDestination, bytes, length);
    }
    return kNotSent;
}

void sendShortMessage(int32_t status, int32_t data1, int32_t data2, bool skipNotes) {
    if (skipNotes && isNoteMessage(status)) return;
    noteChannelSetup(status, data1, data2);
    sendToDevice(status, data1, data2, engine::instance().outputVolume);
}

void flushOutput() {
    MidiIO& io = midiIO();
    if (io.synthActive) {
        if (io.synthGraph) io.synthGraph->flush();
        return;
    }
    if (io.currentDestination != platform::midi::kNoEndpoint && io.outputPort && io.backend)
        io.backend->flush(io.currentDestination);
}

void markSongStart(uint32_t startMs) {
    MidiIO& io = midiIO();
    if (!io.synthActive || !io.synthGraph) return;
    // The millisecond counter wraps; the start is near now, so the signed distance places it.
    const uint64_t nowNs = platform::engineClock().nowNs();
    const int64_t nowMs = static_cast<int64_t>(nowNs / 1000000u);
    const auto ahead = static_cast<int32_t>(startMs - static_cast<uint32_t>(nowMs));
    const int64_t start = nowMs + ahead;
    io.synthGraph->songStartsAt(start > 0 ? static_cast<uint64_t>(start) * 1000000u : 0);
}

void allNotesOff() {
    for (int32_t channel = 0; channel < song::kMidiChannels; ++channel) {
        sendShortMessage(0xB0 | channel, 123, 0, false);  // all notes off
        sendShortMessage(0xB0 | channel, 121, 0, false);  // reset all controllers
    }
}

}  // namespace playback
