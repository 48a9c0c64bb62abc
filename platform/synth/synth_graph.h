// The internal synthesizer: synth -> peak limiter -> sink, built in separate steps that each
// report a status, as the device layer expects.
//
// Threads: build/initialize/start/stop/dispose on the engine's threads with the engine lock held;
// midiEvent from any thread, lock-free: the event goes with its send time into a queue that the
// render callback drains, so every event sounds at its send time plus one constant latency.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::synth {

// A render's lanes each hold the SoundFont in memory: the bound keeps a large one from filling it.
inline constexpr int32_t kMostRenderLanes = 16;

struct SynthSettings {
    std::string soundFont;  // QUILL_SOUNDFONT, default the Debian General MIDI SoundFont
    // QUILL_AUDIO: "" or "default" (the default audio device), "driver:NAME" (the audio device
    // through the synthesizer library's driver NAME: alsa, jack, pulseaudio, pipewire...),
    // "null", "file:PATH.wav" (recorded in real time from the song's start), "render:PATH.wav"
    // (rendered as fast as the machine allows, the engine's clock moved by the render), or "off"
    // (a silent synthesizer: no SoundFont is loaded and no device opened; it keeps its place as
    // output 1). Both files are written straight into PATH, as a WAV file or past 4 GiB as RF64;
    // the commands hand over a temporary file that they rename into place when it is whole.
    std::string audio;
    double renderSeconds = 0;  // QUILL_RENDER_SECONDS: a render ends there; 0 at the song's end
    // QUILL_RENDER_CORES: the synthesizers a render shares its notes over, each on a core of its
    // own; 0 chooses by the song's voices and the processors this process may use
    int32_t renderLanes = 0;
    int32_t sampleRate = 44100;  // a render's: QUILL_RENDER_RATE
    int32_t periodFrames = 256;
    // The level before the limiter, 1 as made; a render's: QUILL_RENDER_GAIN, 0 to 10.
    double gain = 1.0;
    // The MIDI backend's name: "jack" lets a running JACK server take the sound when no driver
    // is forced.
    std::string midiBackend;
    // The JACK client's name, when the sound goes through JACK.
    std::string clientName = "quill";
};

SynthSettings settingsFromEnvironment();

// True when the settings ask for no synthesizer (QUILL_AUDIO=off).
bool synthesizerOff(const SynthSettings& settings);

class SynthGraph {
  public:
    virtual ~SynthGraph() = default;
    // Statuses: 0 success, nonzero failure. Start and stop may be repeated.
    // synth + limiter + sink objects. A render loads the SoundFont here; the other sinks check
    // its structure here and load it on a thread of their own once the first note comes (or
    // prepareToSound is called), without holding anything up; events sent before it has loaded
    // are kept and applied in order when it has.
    virtual int32_t build() = 0;
    virtual int32_t initialize() = 0;  // opens the sink
    virtual int32_t start() = 0;       // rendering runs
    virtual int32_t stop() = 0;
    virtual void dispose() = 0;
    virtual void midiEvent(uint8_t status, uint8_t data1, uint8_t data2) = 0;
    // While rendering runs: waits, a bounded time, until every event sent so far has been
    // rendered into a block, so that a stop or close right after it loses none of them.
    virtual void flush() = 0;
    // The song's time origin, on the engine clock: a recording's first frame is the one an
    // event sent then sounds at. Only the first call after the sink opens counts.
    virtual void songStartsAt(uint64_t clockNs) { (void)clockNs; }
    // Starts the SoundFont's load when it has not started, without waiting for it: a song that
    // plays on is handed over to the synthesizer.
    virtual void beginLoad() {}
    // A song is about to play to the synthesizer; voices is how many its notes keep sounding on
    // average (0 when unknown). Starts the SoundFont's load when it has not started and waits
    // (a bounded time) for it to end, so that the song sounds from its first note; a render
    // whose lanes were not asked for shares a dense song over more of them. True when it sounds.
    virtual bool prepareToSound(double voices) {
        (void)voices;
        return true;
    }
    // Whether the SoundFont's load failed because memory ran out.
    virtual bool outOfMemory() const { return false; }
    // Whether the sound device went away (its server ended) while the graph was open; the graph
    // then renders nowhere. onLost's call comes once, on a thread of its own, when it happens;
    // install it before initialize.
    virtual bool lost() const { return false; }
    virtual void onLost(std::function<void()> lost) { (void)lost; }
    // Describes the last failure for messages ("cannot open SoundFont ...").
    virtual std::string lastError() const = 0;
};

std::unique_ptr<SynthGraph> createSynthGraph(const SynthSettings& settings);

// The message for a failure whose step gave no reason, so that none is reported empty.
inline std::string unexplained(int32_t status) {
    return "a step failed with status " + std::to_string(status) + " and gave no reason";
}

}  // namespace platform::synth
