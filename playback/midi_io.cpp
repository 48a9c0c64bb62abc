// Opening, scanning, refreshing and closing the device layer.
#include "playback/midi_io.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/midi/output_loss_notice.h"
#include "platform/printable_text.h"
#include "platform/synth/silent_synth_graph.h"
#include "playback/channel_setup.h"
#include "playback/midi_io_state.h"
#include "song/midi_constants.h"

namespace playback {

using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;

namespace {

constexpr int32_t kNoBackend = -1;
constexpr int32_t kNoSynthesizer = -2;

constexpr const char* kClientName = "Vantor MIDI";

// Marks the layer busy while it scans, so that a setup notification delivered on this thread in
// the middle of a scan is remembered and served afterwards.
class ScanScope {
  public:
    explicit ScanScope(MidiIO& io) : io_(io), outer_(io.scanning) { io_.scanning = true; }
    ~ScanScope() { io_.scanning = outer_; }
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

  private:
    MidiIO& io_;
    bool outer_;
};

// Creates and builds the graph; on failure the graph is gone and *failure says why. With sound
// off the synthesizer is a silent one, so that output 1 stays the synthesizer.
int32_t buildSynthGraph(MidiIO& io, std::string* failure) {
    platform::synth::SynthSettings settings = platform::synth::settingsFromEnvironment();
    // Gone with its sound server: no failure, the layer goes on without it (said when it went).
    if (io.synthLost) return 0;
    if (io.backend) settings.midiBackend = io.backend->name();
    // The synthesizer's own sound client is named after the program when it is the quill
    // command, and after the layer's client in a host, told apart from the MIDI client of that
    // name ("Vantor MIDI audio:left" and ":right" beside "Vantor MIDI"'s MIDI ports).
    settings.clientName = std::strcmp(program_invocation_short_name, "quill") == 0
                              ? "quill"
                              : std::string(kClientName) + " audio";
    io.synthGraph = platform::synth::synthesizerOff(settings)
                        ? platform::synth::createSilentSynthGraph()
                        : platform::synth::createSynthGraph(settings);
    if (!io.synthGraph) {
        *failure = "no synthesizer";
        return kNoSynthesizer;
    }
    const int32_t status = io.synthGraph->build();
    if (status != 0) {
        *failure = io.synthGraph->lastError();
        io.synthGraph->dispose();
        io.synthGraph.reset();
        return status;
    }
    io.synthGraph->onLost(&onSynthesizerLost);
    return status;
}

void disposeSynthGraph(MidiIO& io) {
    if (!io.synthGraph) return;
    io.synthGraph->dispose();
    io.synthGraph.reset();
}

int32_t nonNegative(int32_t count) {
    return count > 0 ? count : 0;
}

enum class EndpointKind { kSource, kDestination };

// The platform's endpoints of one kind now, in its order; endpoints that the platform could not
// give (none) are left out.
std::vector<Endpoint> listEndpoints(platform::midi::MidiBackend& backend, EndpointKind kind) {
    const bool sources = kind == EndpointKind::kSource;
    const int32_t count = nonNegative(sources ? backend.sourceCount() : backend.destinationCount());
    std::vector<Endpoint> endpoints;
    endpoints.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const Endpoint endpoint = sources ? backend.source(i) : backend.destination(i);
        if (endpoint != kNoEndpoint) endpoints.push_back(endpoint);
    }
    return endpoints;
}

bool contains(const std::vector<Endpoint>& endpoints, Endpoint endpoint) {
    return std::find(endpoints.begin(), endpoints.end(), endpoint) != endpoints.end();
}

// Connects the sources that are new and disconnects those that are gone; the ones that stay keep
// their connection, and the source lock holds while its source is there. The source itself is
// the connection's reference, so that the read callback knows where a packet list came from.
void updateSources(MidiIO& io, std::vector<Endpoint> now) {
    for (const Endpoint source : io.sources) {
        if (source == kNoEndpoint || contains(now, source)) continue;
        if (io.inputPort) {
            io.backend->flush(source);
            io.backend->disconnectSource(source);
        }
    }
    for (const Endpoint source : now) {
        if (contains(io.sources, source) || !io.inputPort) continue;
        io.backend->connectSource(source, reinterpret_cast<void*>(static_cast<uintptr_t>(source)));
        io.backend->flush(source);
    }
    // A sender that writes into the input port is no source of a scan: its lock holds.
    const bool writer = std::any_of(io.writers.begin(), io.writers.end(),
                                    [&](const auto& w) { return w.endpoint == io.lockedSource; });
    if (io.lockedSource != kNoEndpoint && !contains(now, io.lockedSource) && !writer)
        io.lockedSource = kNoEndpoint;
    io.sources = std::move(now);
    io.sourceCount = static_cast<int32_t>(io.sources.size());
}

// The selected destination keeps the output wherever its number moves. One that is gone has
// its notes switched off as far as it still takes messages, and the output falls back to the
// internal synthesizer, which gets the playing song's channel set-up; the destination does not
// take the output back when it returns.
void updateDestinations(MidiIO& io, std::vector<Endpoint> now) {
    const engine::Engine& engine = engine::instance();
    io.destinations = std::move(now);
    io.destinationCount = static_cast<int32_t>(io.destinations.size());
    if (io.synthActive || io.currentDestination == kNoEndpoint) return;
    const auto found =
        std::find(io.destinations.begin(), io.destinations.end(), io.currentDestination);
    if (found != io.destinations.end()) {
        engine::ownDevices().selectedOutput =
            static_cast<int32_t>(found - io.destinations.begin()) + (io.synthGraph ? 2 : 1);
        return;
    }
    platform::midi::noticeOutputLoss(io.outputLossFd);
    allNotesOff();
    flushOutput();
    releaseOutput();
    engine::ownDevices().selectedOutput = 0;
    if (!io.synthGraph) return;
    engine::ownDevices().selectedOutput = 1;
    useOutputIndex(0);
    sendShortMessage(song::kProgramChange, engine.devices.lastProgramChannel1, 0, false);
    resendChannelSetup();
}

// The synthesizer's sound server went away: what was sent to it is lost with the server, and a
// silent synthesizer takes its place as output 1, nameless (outputName), so that every output
// keeps its number and nothing sent to output 1 reaches a device no one chose.
void dropLostSynthesizer(MidiIO& io) {
    if (!io.synthGraph || !io.synthGraph->lost() || io.synthLost) return;
    io.synthLost = true;
    disposeSynthGraph(io);
    try {
        io.synthGraph = platform::synth::createSilentSynthGraph();
    } catch (const std::bad_alloc&) {
        // Without memory for even that, the synthesizer leaves the outputs.
        const engine::Engine& engine = engine::instance();
        if (io.synthActive) {
            io.synthActive = false;
            engine::ownDevices().selectedOutput = 0;
        } else if (engine.devices.selectedOutput > 1) {
            --engine::ownDevices().selectedOutput;
        }
    }
}

}  // namespace

MidiIO& midiIO() {
    return engine::ownDevices().midi;
}

void openMidi() {
    openDevices();
    if (outputCount() > 0) selectOutput(1);
}

int32_t openDevices() {
    MidiIO& io = midiIO();
    int32_t status = kNoBackend;
    {
        ScanScope scope(io);
        io.backend = platform::midi::createBackendFromEnvironment();
        io.outputLossFd = platform::midi::outputLossNoticeFd();
        if (io.backend) {
            io.callbacksActive.store(engine::instance().devices.midiActive,
                                     std::memory_order_release);
            io.backend->restart();
            io.synthLost = false;
            io.clientCreated = io.backend->createClient(kClientName, &onSetupChanged, &io) == 0;
            io.inputPort =
                io.backend->createInputPort("Vantor MIDI Input port", &onInputPackets, &io) == 0;
            io.outputPort = io.backend->createOutputPort("Vantor MIDI Output port") == 0;
            status = scanDevices();
        }
    }
    if (status != 0) {
        closeDevices();
        return status;
    }
    if (io.rescanRequested) refreshDevices();
    return 0;
}

int32_t scanDevices() {
    MidiIO& io = midiIO();
    ScanScope scope(io);
    if (!io.backend) return kNoBackend;
    io.synthActive = true;

    std::string failure;
    int32_t status = buildSynthGraph(io, &failure);
    if (status == 0 && io.synthGraph) status = io.synthGraph->initialize();
    if (status == 0 && io.synthGraph) status = io.synthGraph->start();
    if (status != 0) {
        if (io.synthGraph && !io.synthGraph->lastError().empty())
            failure = io.synthGraph->lastError();
        if (failure.empty()) failure = platform::synth::unexplained(status);
        // Without its synthesizer the layer closes; say why once, since nothing else will.
        std::fprintf(stderr, "quillXtra: internal synthesizer unavailable: %s\n",
                     platform::printable(failure).c_str());
    }

    // Sources are connected whatever the synthesizer did.
    updateSources(io, listEndpoints(*io.backend, EndpointKind::kSource));
    io.destinations = listEndpoints(*io.backend, EndpointKind::kDestination);
    io.destinationCount = static_cast<int32_t>(io.destinations.size());
    return status;
}

void closeInputs() {
    MidiIO& io = midiIO();
    // The output closes below: what was sent to it (the shutdown's notes-off among it) goes first.
    flushOutput();
    for (Endpoint& source : io.sources) {
        if (source == kNoEndpoint) continue;
        if (io.inputPort && io.backend) {
            io.backend->flush(source);
            io.backend->disconnectSource(source);
        }
        source = kNoEndpoint;
    }
    io.sources.clear();
    io.sources.shrink_to_fit();
    if (io.synthGraph) io.synthGraph->stop();
    io.synthActive = false;
    io.sourceCount = 0;
    io.lockedSource = kNoEndpoint;
    io.writers.fill(engine::MidiIO::Writer{});
    io.destinationCount = 0;
    io.destinations.clear();
    io.currentDestination = kNoEndpoint;
    forgetSoundingNotes();
}

void deactivateMidi() {
    // Written only when set: the shutdown clears it under EngineLock first and then closes the
    // devices without the lock, while the callbacks may still read it under the lock.
    engine::Devices& devices = engine::ownDevices();
    if (devices.midiActive) devices.midiActive = false;
    midiIO().callbacksActive.store(false, std::memory_order_release);
}

void closeDevices() {
    MidiIO& io = midiIO();
    deactivateMidi();
    closeInputs();
    if (io.backend) {
        io.backend->restart();
        if (io.inputPort) io.backend->disposeInputPort();
        if (io.outputPort) io.backend->disposeOutputPort();
        if (io.clientCreated) io.backend->disposeClient();
    }
    io.inputPort = false;
    io.outputPort = false;
    io.clientCreated = false;
    disposeSynthGraph(io);
}

void releaseBackend() {
    midiIO().backend.reset();
}

int32_t outputCount() {
    const MidiIO& io = midiIO();
    return io.destinationCount + (io.synthGraph ? 1 : 0);
}

void refreshDevices() {
    MidiIO& io = midiIO();
    if (!io.backend) return;
    if (io.scanning) {
        io.rescanRequested = true;
        return;
    }
    ScanScope scope(io);
    do {
        io.rescanRequested = false;
        dropLostSynthesizer(io);
        std::vector<Endpoint> sources = listEndpoints(*io.backend, EndpointKind::kSource);
        std::vector<Endpoint> destinations = listEndpoints(*io.backend, EndpointKind::kDestination);
        // Endpoints are compared by identity: a port that left and another that joined between
        // two notifications change nothing in the counts, but they are not the same ports.
        if (sources != io.sources) updateSources(io, std::move(sources));
        if (destinations != io.destinations) updateDestinations(io, std::move(destinations));
    } while (io.rescanRequested);
}

void onSynthesizerLost() {
    MidiIO& io = midiIO();
    if (!io.callbacksActive.load(std::memory_order_acquire)) return;
    engine::EngineLockGuard lock;
    if (!engine::instance().devices.midiActive) return;
    refreshDevices();
}

void onSetupChanged(void* ref) {
    MidiIO& io = midiIO();
    if (!io.callbacksActive.load(std::memory_order_acquire)) return;
    engine::EngineLockGuard lock;
    if (!engine::instance().devices.midiActive) return;
    refreshDevices();
}

}  // namespace playback
