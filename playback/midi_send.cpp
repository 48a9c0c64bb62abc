// The one send path: velocity scaling and delivery to the synthesizer or the selected
// destination.
#include <cstdint>

#include "engine/engine.h"
#include "platform/clock.h"
#include "playback/channel_setup.h"
#include "playback/midi_io.h"
#include "playback/midi_io_state.h"
#include "playback/midi_message.h"
#include "playback/track_notes.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"

namespace playback {

namespace {

constexpr int32_t kNotSent = -1;

bool isNoteMessage(int32_t status) {
    const int32_t kind = status & song::kStatusKindMask;
    return kind == song::kNoteOff || kind == song::kNoteOn;
}

// Counts a note message that reached the current output: a note-on starts a note there, a
// note-off (or a note-on of velocity 0) ends one of that channel and key.
void countSounding(MidiIO& io, uint8_t status, uint8_t key, uint8_t velocity) {
    if (!isNoteMessage(status) || key > 127) return;
    uint8_t& count =
        io.soundingNotes[static_cast<size_t>((status & song::kStatusChannelMask) * 128 + key)];
    if ((status & song::kStatusKindMask) == song::kNoteOn && velocity > 0) {
        if (count == UINT8_MAX) return;
        ++count;
        ++io.soundingTotal;
    } else if (count > 0) {
        --count;
        --io.soundingTotal;
    }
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
    if (statusByte < song::kNoteOff) return kNotSent;

    if (io.synthActive) {
        if (!io.synthGraph) return kNotSent;
        io.synthGraph->midiEvent(statusByte, data1Byte, velocity);
        countSounding(io, statusByte, data1Byte, velocity);
        return 0;
    }
    if (io.currentDestination != platform::midi::kNoEndpoint && io.outputPort && io.backend) {
        const uint8_t bytes[3] = {statusByte, data1Byte, velocity};
        const auto length = static_cast<uint16_t>(messageLength(bytes, 3));
        const int32_t status = io.backend->send(io.currentDestination, bytes, length);
        if (status == 0) countSounding(io, statusByte, data1Byte, velocity);
        return status;
    }
    return kNotSent;
}

void sendShortMessage(int32_t status, int32_t data1, int32_t data2, bool skipNotes) {
    if (skipNotes && isNoteMessage(status)) return;
    noteChannelSetup(status, data1, data2);
    sendToDevice(status, data1, data2, engine::instance().devices.outputVolume);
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

bool prepareOutput(double voices) {
    MidiIO& io = midiIO();
    if (!io.synthActive || !io.synthGraph) return true;
    return io.synthGraph->prepareToSound(voices) || !io.synthGraph->outOfMemory();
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

void forgetSoundingNotes() {
    MidiIO& io = midiIO();
    io.soundingNotes.fill(0);
    io.soundingTotal = 0;
}

void allNotesOff() {
    MidiIO& io = midiIO();
    // First a note-off of its own for every note still sounding, for gear that ignores the
    // channel messages; then those, in channel order.
    for (size_t i = 0; i < io.soundingNotes.size() && io.soundingTotal > 0; ++i) {
        const auto channel = static_cast<int32_t>(i / 128);
        const auto key = static_cast<int32_t>(i % 128);
        for (uint8_t n = io.soundingNotes[i]; n > 0; --n) {
            if (sendToDevice(song::kNoteOff | channel, key, 0, 1.0) != 0) break;
        }
    }
    // What could not be sent is not sounding on any output that can be reached.
    forgetSoundingNotes();
    forgetTrackNotes();
    for (int32_t channel = 0; channel < song::kMidiChannels; ++channel) {
        sendShortMessage(song::kControlChange | channel, song::kAllNotesOff, 0, false);
        sendShortMessage(song::kControlChange | channel, song::kResetAllControllers, 0, false);
    }
}

}  // namespace playback
