// Output numbering and selection: index 0 is the internal synthesizer when it exists, the
// destinations follow in platform order.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "playback/channel_setup.h"
#include "playback/midi_io.h"
#include "playback/midi_io_state.h"
#include "song/midi_constants.h"

namespace playback {

namespace {

// The destination number of an output index; negative for the synthesizer.
int32_t destinationOfIndex(const MidiIO& io, uint16_t index) {
    return io.synthGraph ? static_cast<int32_t>(index) - 1 : static_cast<int32_t>(index);
}

}  // namespace

std::optional<std::string> outputName(uint16_t index) {
    MidiIO& io = midiIO();
    // A synthesizer gone with its sound server keeps output 1, silent, without its name: the
    // output list leaves it out, as it does any output without a name, and so shows that it
    // went away while the numbers of the others stay.
    if (io.synthGraph && index == 0)
        return io.synthLost ? std::nullopt : std::optional<std::string>("Internal Synthesizer");
    const int32_t destination = destinationOfIndex(io, index);
    if (destination < 0 || destination >= io.destinationCount || !io.backend) return std::nullopt;
    return io.backend->destinationName(io.destinations[static_cast<size_t>(destination)]);
}

void useOutputIndex(uint16_t index) {
    MidiIO& io = midiIO();
    if (io.synthGraph && index == 0) {
        io.synthActive = true;
        io.synthGraph->start();
        // A song that plays on is heard from its next notes, not from the load their first
        // would start.
        const int32_t state = engine::instance().transport.playState;
        if (state == engine::kStarting || state == engine::kPlaying) io.synthGraph->beginLoad();
        return;
    }
    if (io.synthActive && io.synthGraph) io.synthGraph->stop();
    io.synthActive = false;
    const int32_t destination = destinationOfIndex(io, index);
    if (destination >= 0 && destination < io.destinationCount && io.backend)
        io.currentDestination = io.destinations[static_cast<size_t>(destination)];
}

void releaseOutput() {
    MidiIO& io = midiIO();
    io.currentDestination = platform::midi::kNoEndpoint;
    if (io.synthActive && io.synthGraph) io.synthGraph->stop();
    io.synthActive = false;
}

void selectOutput(int32_t n) {
    const engine::Engine& engine = engine::instance();
    if (n == engine.devices.selectedOutput) return;
    allNotesOff();  // to the output being left
    flushOutput();  // and out to it, before the connection moves
    releaseOutput();
    engine::ownDevices().selectedOutput = n;
    if (n > 0 && n - 1 <= UINT16_MAX) useOutputIndex(static_cast<uint16_t>(n - 1));
    // Where a file's channel 1 stays channel 1, the live channel-1 program is no longer the
    // song's alone: the playing song's whole set-up goes to the new output instead.
    const bool playing = engine.transport.playState == engine::kStarting ||
                         engine.transport.playState == engine::kPlaying;
    if (engine.reader.keepsChannelOne && playing) {
        resendChannelSetup();
        return;
    }
    sendShortMessage(song::kProgramChange, engine.devices.lastProgramChannel1, 0, false);
}

}  // namespace playback
