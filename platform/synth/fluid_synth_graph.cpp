// The internal synthesizer graph: FluidSynth with a General MIDI SoundFont, our limiter and a
// sink, built, initialised, started, stopped and disposed in separate steps.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fluidsynth.h>

#include "platform/clock.h"
#include "platform/synth/audio_sink.h"
#include "platform/synth/library_logs.h"
#include "platform/synth/normalized_settings.h"
#include "platform/synth/parked_synth.h"
#include "platform/synth/synth_graph.h"
#include "platform/synth/synth_renderer.h"
#include "platform/synth/timed_event_queue.h"

namespace platform::synth {

namespace {

constexpr int32_t kWrongStep = -1;
constexpr int32_t kUnknownSink = -2;
constexpr int32_t kNoSoundFont = -3;
constexpr int32_t kBadSoundFont = -4;
constexpr int32_t kNoSynthesizer = -5;

// Room for far more events than a period can hold; a full queue drops new events.
constexpr size_t kEventQueueCapacity = 8192;
// flush's patience beyond the latency: periods, then a margin for a busy machine.
constexpr uint64_t kFlushPeriods = 4;
constexpr uint64_t kFlushSlackNs = 50000000;

enum class SinkKind { Device, Null, File, Render };

// Blocks of a render: bigger than a device period, as nothing waits on them.
constexpr int32_t kRenderBlockFrames = 1024;
// Periods of the real-time sinks without a device (null, file): no one hears them as they are
// made, so a longer latency costs nothing (events keep their spacing), and the render thread
// wakes a quarter as often as for a device period.
constexpr int32_t kDevicelessPeriodFrames = 1024;

class FluidSynthGraph final : public SynthGraph {
  public:
    explicit FluidSynthGraph(const SynthSettings& settings)
        : settings_(normalizedSettings(settings)), queue_(kEventQueueCapacity) {}

    ~FluidSynthGraph() override { dispose(); }

    int32_t build() override {
        routeLibraryLogs();
        takeLibraryError();  // only what this graph's steps report belongs to its reasons
        if (synth_) return fail(kWrongStep, "the synthesizer is already built");
        SinkKind kind{};
        std::string path;  // the file, or the driver's name
        if (!parseSink(kind, path)) {
            return fail(
                kUnknownSink,
                "unknown audio output \"" + settings_.audio +
                    "\" (use default, driver:NAME, null, file:PATH.wav, render:PATH.wav or off)");
        }
        const std::string& soundFont = settings_.soundFont;
        if (access(soundFont.c_str(), R_OK) != 0) {
            return fail(kNoSoundFont,
                        "cannot open SoundFont " + soundFont + ": " + std::strerror(errno));
        }
        parkingKey_ = parkingKey(soundFont, std::to_string(settings_.sampleRate) + "|" +
                                                std::to_string(settings_.periodFrames) + "|" +
                                                (kind == SinkKind::Device ? path : ""));
        const SynthInstance parked = takeParkedSynth(parkingKey_);
        settingsHandle_ = parked.settings;
        synth_ = parked.synth;
        if (!synth_) {
            const int32_t status = makeSynth(kind, path);
            if (status != 0) return status;
        }
        periodFrames_ = kind == SinkKind::Null || kind == SinkKind::File
                            ? std::max(settings_.periodFrames, kDevicelessPeriodFrames)
                            : settings_.periodFrames;
        renderer_ =
            std::make_unique<SynthRenderer>(synth_, queue_, settings_.sampleRate, periodFrames_);
        switch (kind) {
            case SinkKind::Device:
                sink_ = createDeviceSink(*renderer_, settingsHandle_, settings_.periodFrames);
                break;
            case SinkKind::Null:
                sink_ = createRenderThreadSink(*renderer_, "", periodFrames_);
                break;
            case SinkKind::File:
                sink_ = createRenderThreadSink(*renderer_, path, periodFrames_);
                break;
            case SinkKind::Render:
                sink_ = createFastRenderSink(*renderer_, path, kRenderBlockFrames,
                                             settings_.renderSeconds);
                break;
        }
        clock_.store(&sink_->clock(), std::memory_order_release);
        return 0;
    }

    int32_t makeSynth(SinkKind kind, const std::string& driver) {
        const std::string& soundFont = settings_.soundFont;
        settingsHandle_ = new_fluid_settings();
        if (!settingsHandle_) return fail(kNoSynthesizer, "cannot create synthesizer settings");
        fluid_settings_setnum(settingsHandle_, "synth.sample-rate", settings_.sampleRate);
        fluid_settings_setint(settingsHandle_, "audio.period-size", settings_.periodFrames);
        fluid_settings_setint(settingsHandle_, "audio.periods", 3);
        fluid_settings_setnum(settingsHandle_, "synth.gain", SynthRenderer::kLibraryGain);
        // Only the render thread touches the synthesizer once it is built.
        fluid_settings_setint(settingsHandle_, "synth.threadsafe-api", 0);
        fluid_settings_setint(settingsHandle_, "synth.lock-memory", 0);
        if (kind == SinkKind::Render) {
            // Nothing waits on a render: the synthesizer's voices are shared out over cores.
            if (const char* cores = std::getenv("QUILL_RENDER_CORES")) {
                const long count = std::strtol(cores, nullptr, 10);  // saturates at LONG_MAX
                fluid_settings_setint(settingsHandle_, "synth.cpu-cores",
                                      static_cast<int>(std::clamp(count, 1L, 256L)));
            }
        }
        if (kind == SinkKind::Device && !driver.empty() &&
            fluid_settings_setstr(settingsHandle_, "audio.driver", driver.c_str()) != FLUID_OK) {
            releaseSynth();
            return fail(kUnknownSink, "unknown audio driver \"" + driver + "\"");
        }
        synth_ = new_fluid_synth(settingsHandle_);
        if (!synth_) {
            releaseSynth();
            return fail(kNoSynthesizer, "cannot create the synthesizer");
        }
        // Only a regular file is handed to the loader: a FIFO would hold the open for ever, and a
        // folder or a device is no SoundFont.
        struct stat file {};
        const char* why = nullptr;
        if (stat(soundFont.c_str(), &file) != 0)
            why = std::strerror(errno);
        else if (!S_ISREG(file.st_mode))
            why = "not a regular file";
        if (why != nullptr) {
            releaseSynth();
            return fail(kBadSoundFont, "cannot load SoundFont " + soundFont + ": " + why);
        }
        if (fluid_synth_sfload(synth_, soundFont.c_str(), 1) == FLUID_FAILED) {
            releaseSynth();
            return fail(kBadSoundFont,
                        "cannot load SoundFont " + soundFont + ": not a SoundFont, or damaged");
        }
        return 0;
    }

    int32_t initialize() override {
        if (!sink_) return fail(kWrongStep, "the synthesizer is not built");
        std::string error;
        const int32_t status = sink_->open(error);
        if (status != 0) return fail(status, error);
        initialized_ = true;
        return 0;
    }

    int32_t start() override {
        if (!initialized_) return fail(kWrongStep, "the synthesizer is not initialised");
        const int32_t status = sink_->start();
        rendering_ = status == 0;
        return status;
    }

    int32_t stop() override {
        if (!sink_) return 0;
        rendering_ = false;
        return sink_->stop();
    }

    // An event is rendered once its block comes due: its send time plus the renderer's latency.
    // Past that, a few periods for a late block, then it gives up rather than hold the engine.
    void flush() override {
        if (!rendering_ || !renderer_) return;
        const size_t target = queue_.pushedCount();
        const uint64_t periodNs =
            static_cast<uint64_t>(periodFrames_) * 1000000000u /
            static_cast<uint64_t>(settings_.sampleRate > 0 ? settings_.sampleRate : 1);
        const uint64_t latencyNs =
            static_cast<uint64_t>(renderer_->latencyFrames()) * 1000000000u /
            static_cast<uint64_t>(settings_.sampleRate > 0 ? settings_.sampleRate : 1);
        const uint64_t boundNs = latencyNs + kFlushPeriods * periodNs + kFlushSlackNs;
        const uint64_t start = systemClock().nowNs();
        while (queue_.appliedCount() < target && systemClock().nowNs() - start < boundNs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void dispose() override {
        rendering_ = false;
        if (sink_) sink_->close();
        sink_.reset();
        initialized_ = false;
        renderer_.reset();
        if (synth_ && !parkingKey_.empty()) {
            // Silenced and back to its defaults, ready for the next graph. A reset alone lets
            // held voices sound again; all sounds off ends them, and the synthesizer carries
            // both out as it renders, so render the releases away into nowhere (about 90 ms of
            // sound, a millisecond or two of work).
            fluid_synth_system_reset(synth_);
            fluid_synth_all_sounds_off(synth_, -1);
            float left[512];
            float right[512];
            for (int block = 0; block < 8; ++block) {
                fluid_synth_write_float(synth_, 512, left, 0, 1, right, 0, 1);
            }
            parkSynth(parkingKey_, {settingsHandle_, synth_});
            synth_ = nullptr;
            settingsHandle_ = nullptr;
        }
        releaseSynth();
    }

    void midiEvent(uint8_t status, uint8_t data1, uint8_t data2) override {
        queue_.push({clock_.load(std::memory_order_acquire)->nowNs(), status, data1, data2});
    }

    void songStartsAt(uint64_t clockNs) override {
        if (sink_) sink_->recordFrom(clockNs);
    }

    std::string lastError() const override { return lastError_; }

  private:
    bool parseSink(SinkKind& kind, std::string& path) const {
        const std::string_view audio = settings_.audio;
        if (audio.empty() || audio == "default") {
            kind = SinkKind::Device;
        } else if (audio == "null") {
            kind = SinkKind::Null;
        } else if (audio.substr(0, 7) == "driver:" && audio.size() > 7) {
            kind = SinkKind::Device;
            path = std::string(audio.substr(7));
        } else if (audio.substr(0, 5) == "file:" && audio.size() > 5) {
            kind = SinkKind::File;
            path = std::string(audio.substr(5));
        } else if (audio.substr(0, 7) == "render:" && audio.size() > 7) {
            kind = SinkKind::Render;
            path = std::string(audio.substr(7));
        } else {
            return false;
        }
        return true;
    }

    int32_t fail(int32_t status, std::string reason) {
        const std::string library = takeLibraryError();
        if (!library.empty()) reason += " (" + library + ")";
        lastError_ = std::move(reason);
        return status;
    }

    void releaseSynth() {
        if (synth_) delete_fluid_synth(synth_);
        synth_ = nullptr;
        if (settingsHandle_) delete_fluid_settings(settingsHandle_);
        settingsHandle_ = nullptr;
    }

    SynthSettings settings_;
    TimedEventQueue queue_;
    fluid_settings_t* settingsHandle_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    std::unique_ptr<SynthRenderer> renderer_;
    std::unique_ptr<AudioSink> sink_;
    int32_t periodFrames_ = 0;  // the sink's period: the device's, or longer without one
    bool initialized_ = false;
    bool rendering_ = false;
    // The sink's clock (the system clock or the render clock, both never destroyed).
    std::atomic<Clock*> clock_{&systemClock()};
    std::string parkingKey_;
    std::string lastError_;
};

}  // namespace

std::unique_ptr<SynthGraph> createSynthGraph(const SynthSettings& settings) {
    return std::make_unique<FluidSynthGraph>(settings);
}

}  // namespace platform::synth

// The synthesizer library loads SoundFont samples on an OpenMP thread pool. libgomp is not built
// with the thread sanitizer, so its own hand-overs between pool threads look like races; the
// runtime asks every program for this list, and elsewhere nothing calls it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libgomp.so.1\nrace:libgomp.so.1\n";
}
