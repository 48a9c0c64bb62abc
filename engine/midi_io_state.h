// The device layer's own record: the backend with its client and ports, the connected sources,
// the output route and the synthesizer. Part of the engine, guarded by EngineLock; the device
// layer (playback/midi_io.h) acts on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/midi/midi_backend.h"
#include "platform/synth/synth_graph.h"

namespace engine {

// The MIDI channels, for the engine's per-channel arrays: the same 16 as song::kMidiChannels,
// which sits a layer above (the device layer checks that the two agree).
inline constexpr int32_t kMidiChannels = 16;

struct MidiIO {
    // The platform MIDI services; created when the layer opens and kept until it closes.
    std::unique_ptr<platform::midi::MidiBackend> backend;
    bool clientCreated = false;
    bool inputPort = false;
    bool outputPort = false;

    int32_t sourceCount = 0;
    // The sources at the last scan, in platform order, each connected to the input port. Sized
    // at a scan, never in the receive path; an entry becomes kNoEndpoint once disconnected.
    std::vector<platform::midi::Endpoint> sources;
    platform::midi::Endpoint lockedSource = platform::midi::kNoEndpoint;
    // Senders that write into our input port without being a source of the scan (a player
    // aimed at the port): each with the engine-clock ms of its last message. They count as
    // inputs while they write (playback/midi_input.cpp).
    struct Writer {
        platform::midi::Endpoint endpoint = platform::midi::kNoEndpoint;
        uint32_t lastMs = 0;
    };
    std::array<Writer, 16> writers{};
    int32_t destinationCount = 0;
    // The destinations at the last scan, in platform order: the outputs after the synthesizer.
    std::vector<platform::midi::Endpoint> destinations;
    platform::midi::Endpoint currentDestination = platform::midi::kNoEndpoint;

    // The notes sounding on the current output: for each channel and key, the note-ons sent
    // to it and not yet ended (saturating at 255), and their sum.
    std::array<uint8_t, kMidiChannels * 128> soundingNotes{};
    int32_t soundingTotal = 0;

    std::unique_ptr<platform::synth::SynthGraph> synthGraph;
    bool synthActive = false;
    // The synthesizer's sound server went away: a silent synthesizer without a name holds output
    // 1 until the layer opens anew, and the output list leaves it out.
    bool synthLost = false;

    // Mirrors midiActive for the callbacks' first test, which they make before taking
    // EngineLock; they test midiActive itself again once they hold it.
    std::atomic<bool> callbacksActive{false};
    // Set while the layer rescans, so that a notification delivered during the scan on the same
    // thread asks for another pass instead of rescanning inside the scan.
    bool scanning = false;
    bool rescanRequested = false;
    // Where a selected destination's going away is told, when the program asked
    // (platform/midi/output_loss_notice.h); -1: nowhere.
    int outputLossFd = -1;
};

}  // namespace engine
