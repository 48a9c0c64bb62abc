// Opening, scanning, refreshing and closing the device layer.
#include "playback/midi_io.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "playback/midi_io_state.h"

namespace playback {

using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;

namespace {

constexpr int32_t kNoBackend = -1;
constexpr int32_t kNoSynthesizer = -2;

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

// Creates and builds the graph; on failure the graph is gone and *failure says why. With the
// synthesizer switched off there is no graph, and that is no failure.
int32_t buildSynthGraph(MidiIO& io, std::string* failure) {
    const platform::synth::SynthSettings settings = platform::synth::settingsFromEnvironment();
    if (platform::synth::synthesizerOff(settings)) return 0;
    io.synthGraph = platform::synth::createSynthGraph(settings);
    if (!io.synthGraph) {
        *failure = "no synthesizer";
        return kNoSynthesizer;
    }
    const int32_t status = io.synthGraph->build();
    if (status != 0) {
        *failure = io.synthGraph->lastError();
        io.synthGraph->dispose();
        io.synthGraph.reset();
    }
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

}  // namespace

MidiIO& midiIO() {
    return engine::instance().midi;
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
        if (io.backend) {
            io.callbacksActive.store(engine::instance().midiActive, std::memory_order_release);
            io.backend->restart();
            io.clientCreated = io.backend->createClient("Vantor MIDI", &onSetupChanged, &io) == 0;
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
    io.sourceCount = nonNegative(io.backend->sourceCount());
    io.destinationCount = nonNegative(io.backend->destinationCount());
    io.synthActive = true;

    std::string failure;
    int32_t status = buildSynthGraph(io, &failure);
    if (status == 0 && io.synthGraph) status = io.synthGraph->initialize();
    if (status == 0 && io.synthGraph) status = io.synthGraph->start();
    if (status != 0) {
        if (io.synthGraph) failure = io.synthGraph->lastError();
        // Without its synthesizer the layer closes; say why once, since nothing else will.
        std::fprintf(stderr, "quillXtra: internal synthesizer unavailable: %s\n", failure.c_str());
    }

    // Sources are connected whatever the synthesizer did; the source itself is the connection's
    // reference, so that the read callback knows where a packet list came from.
    io.sources.assign(static_cast<size_t>(io.sourceCount), kNoEndpoint);
    for (int32_t i = 0; i < io.sourceCount; ++i) {
        const Endpoint source = io.backend->source(i);
        io.sources[static_cast<size_t>(i)] = source;
        if (io.inputPort && source != kNoEndpoint) {
            io.backend->connectSource(source,
                                      reinterpret_cast<void*>(static_cast<uintptr_t>(source)));
            io.backend->flush(source);
        }
    }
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
    io.destinationCount = 0;
    io.currentDestination = kNoEndpoint;
}

void deactivateMidi() {
    // Written only when set: the shutdown clears it under EngineLock first and then closes the
    // devices without the lock, while the callbacks may still read it under the lock.
    engine::Engine& engine = engine::instance();
    if (engine.midiActive) engine.midiActive = false;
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

int32_t inputCount() {
    return midiIO().sourceCount;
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
        if (nonNegative(io.backend->sourceCount()) == io.sourceCount &&
            nonNegative(io.backend->destinationCount()) == io.destinationCount) {
            return;
        }
        closeInputs();
        disposeSynthGraph(io);
        scanDevices();  // a failing scan leaves whatever it could do
    } while (io.rescanRequested);
}

void onSetupChanged(void* ref) {
    MidiIO& io = midiIO();
    if (!io.callbacksActive.load(std::memory_order_acquire)) return;
    engine::EngineLockGuard lock;
    if (!engine::instance().midiActive) return;
    refreshDevices();
}

}  // namespace playback
