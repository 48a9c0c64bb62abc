// The internal synthesizer graph: FluidSynth with a General MIDI SoundFont, our limiter and a
// sink, built, initialised, started, stopped and disposed in separate steps.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <fluidsynth.h>

#include "platform/clock.h"
#include "platform/printable_text.h"
#include "platform/synth/audio_driver_choice.h"
#include "platform/synth/audio_sink.h"
#include "platform/synth/lane_choice.h"
#include "platform/synth/library_logs.h"
#include "platform/synth/memory_room.h"
#include "platform/synth/normalized_settings.h"
#include "platform/synth/parked_synth.h"
#include "platform/synth/sound_font_check.h"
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
constexpr int32_t kCannotOpenDevice = -6;

// Room for far more events than a period can hold; a full queue drops new events.
constexpr size_t kEventQueueCapacity = 8192;
// flush's patience beyond the latency: periods, then a margin for a busy machine.
constexpr uint64_t kFlushPeriods = 4;
constexpr uint64_t kFlushSlackNs = 50000000;

enum class SinkKind { Device, Null, File, Render };

// How long prepareToSound waits for a load at most; a load that takes longer goes on, and the
// song starts meanwhile (its first notes then sound late by what remains of the load).
constexpr auto kLongestLoadWait = std::chrono::seconds(60);

bool isNoteOn(uint8_t status, uint8_t velocity) {
    return (status & 0xF0) == 0x90 && (velocity & 0x7F) != 0;
}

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

    // A resource that runs out on the way (memory, a thread) fails the step, leaving nothing.
    int32_t build() override {
        try {
            return buildSteps();
        } catch (...) {
            sink_.reset();
            renderer_.reset();
            releaseLanes();
            releaseSynth();
            return fail(kNoSynthesizer, "cannot build the synthesizer: out of memory");
        }
    }

    int32_t buildSteps() {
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
        if (const std::string problem = soundFontProblem(soundFont); !problem.empty()) {
            return fail(kBadSoundFont, "cannot load SoundFont " + soundFont + ": " + problem);
        }
        if (kind == SinkKind::Device) {
            AudioDriverChoice choice =
                chooseAudioDriver(path, settings_.midiBackend, settings_.clientName);
            if (choice.driver.empty()) return fail(kCannotOpenDevice, choice.reason);
            path = choice.jack ? "" : choice.driver;
            soundPath_ = choice.description;
            if (choice.jack) {
                // The synthesizer renders at the server's rate, a server period at a time.
                SynthSettings server = settings_;
                server.sampleRate = choice.jack->sampleRate();
                server.periodFrames = choice.jack->bufferFrames();
                server = normalizedSettings(server);
                settings_.sampleRate = server.sampleRate;
                settings_.periodFrames = server.periodFrames;
                jackSink_ = std::move(choice.jack);
            }
        }
        // A render's lanes as asked; when they are not, one until the song says more
        // (prepareToSound). The first lane has its share of the voices only.
        kind_ = kind;
        laneCount_ = kind == SinkKind::Render ? std::max(1, settings_.renderLanes) : 1;
        parkingKey_ = parkingKey(soundFont, std::to_string(settings_.sampleRate) + "|" +
                                                std::to_string(settings_.periodFrames) + "|" +
                                                std::to_string(laneCount_) + "|" + path);
        const SynthInstance parked = takeParkedSynth(parkingKey_);
        settingsHandle_ = parked.settings;
        synth_ = parked.synth;
        // Only a parked synthesizer has its SoundFont already; a render loads it now.
        loaded_ = synth_ != nullptr || kind == SinkKind::Render;
        loadRequested_.store(loaded_, std::memory_order_relaxed);
        if (!synth_) {
            const int32_t status = makeSynth(kind, path, kind == SinkKind::Render);
            if (status != 0) return status;
        }
        periodFrames_ = kind == SinkKind::Null || kind == SinkKind::File
                            ? std::max(settings_.periodFrames, kDevicelessPeriodFrames)
                            : settings_.periodFrames;
        std::vector<fluid_synth_t*> lanes{synth_};
        if (kind == SinkKind::Render) {
            // The lanes load side by side: each checks its own room, so they are checked together.
            const uint64_t room = memoryRoom();
            if (laneCount_ > 1 && room != UINT64_MAX &&
                room / static_cast<uint64_t>(laneCount_ - 1) <
                    soundFontLoadNeeds(settings_.soundFont)) {
                return fail(kBadSoundFont, "cannot load SoundFont " + soundFont + " for " +
                                               std::to_string(laneCount_) +
                                               " lanes: out of memory");
            }
            const int32_t status = makeLanes(laneCount_);
            if (status != 0) {
                releaseLanes();
                return status;
            }
            for (const SynthInstance& lane : lanes_)
                lanes.push_back(lane.synth);
        }
        // Our JACK client anchors each block at its cycle's start: one period of latency.
        const int32_t latency =
            jackSink_ ? SynthRenderer::anchoredLatencyFramesFor(periodFrames_) : 0;
        renderer_ = std::make_unique<SynthRenderer>(lanes, queue_, settings_.sampleRate,
                                                    periodFrames_, loaded_, latency);
        renderer_->setGain(settings_.gain);
        switch (kind) {
            case SinkKind::Device:
                if (jackSink_) {
                    jackSink_->attach(*renderer_);
                    sink_ = std::move(jackSink_);
                } else {
                    sink_ = createDeviceSink(*renderer_, settingsHandle_);
                }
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

    int32_t makeSynth(SinkKind kind, const std::string& driver, bool withSoundFont) {
        SynthInstance made;
        std::string reason;
        const int32_t status = makeInstance(kind, driver, laneCount_, withSoundFont, made, reason);
        settingsHandle_ = made.settings;
        synth_ = made.synth;
        return status == 0 ? 0 : fail(status, std::move(reason));
    }

    // A synthesizer with our settings and (withSoundFont) the SoundFont loaded; on failure
    // nothing is left and reason says why. Touches nothing of the graph's, so lanes can be made
    // side by side.
    int32_t makeInstance(SinkKind kind, const std::string& driver, int lanes, bool withSoundFont,
                         SynthInstance& made, std::string& reason) const {
        const auto failed = [&made, &reason](int32_t status, std::string why) {
            release(made);
            reason = std::move(why);
            return status;
        };
        made.settings = new_fluid_settings();
        if (!made.settings) return failed(kNoSynthesizer, "cannot create synthesizer settings");
        fluid_settings_setnum(made.settings, "synth.sample-rate", settings_.sampleRate);
        fluid_settings_setint(made.settings, "audio.period-size", settings_.periodFrames);
        fluid_settings_setint(made.settings, "audio.periods", 3);
        fluid_settings_setnum(made.settings, "synth.gain", SynthRenderer::kLibraryGain);
        // A render's lanes share the voices one synthesizer would have.
        int polyphony = 0;
        fluid_settings_getint_default(made.settings, "synth.polyphony", &polyphony);
        fluid_settings_setint(made.settings, "synth.polyphony",
                              std::max(1, (polyphony + lanes - 1) / lanes));
        // Only the render thread touches the synthesizer once it is built.
        fluid_settings_setint(made.settings, "synth.threadsafe-api", 0);
        fluid_settings_setint(made.settings, "synth.lock-memory", 0);
        if (kind == SinkKind::Device && !driver.empty() &&
            fluid_settings_setstr(made.settings, "audio.driver", driver.c_str()) != FLUID_OK) {
            return failed(kUnknownSink, "unknown audio driver \"" + driver + "\"");
        }
        made.synth = new_fluid_synth(made.settings);
        if (!made.synth) {
            return failed(kNoSynthesizer, "cannot create the synthesizer");
        }
        if (!withSoundFont) return 0;
        const int32_t status = loadInto(made.synth, reason);
        if (status != 0) return failed(status, reason);
        return 0;
    }

    // Loads the SoundFont into synth; on failure reason says why.
    int32_t loadInto(fluid_synth_t* synth, std::string& reason) const {
        const std::string& soundFont = settings_.soundFont;
        // Only a regular file is handed to the loader: a FIFO would hold the open for ever, and a
        // folder or a device is no SoundFont.
        struct stat file {};
        const char* why = nullptr;
        if (stat(soundFont.c_str(), &file) != 0)
            why = std::strerror(errno);
        else if (!S_ISREG(file.st_mode))
            why = "not a regular file";
        if (why != nullptr) {
            reason = "cannot load SoundFont " + soundFont + ": " + why;
            return kBadSoundFont;
        }
        if (soundFontLoadNeeds(soundFont) > memoryRoom()) {
            reason = "cannot load SoundFont " + soundFont + ": out of memory";
            return kBadSoundFont;
        }
        if (fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED) {
            // The library says "Out of memory" when it is; anything else is the file's fault.
            // Under a memory limit the library's loader fails as it would on a damaged file
            // (its error says only that the load failed): the file's structure was sound, so
            // both are said.
            const std::string library = takeLibraryError();
            const bool memory = library.find("memory") != std::string::npos;
            const bool limited = memoryRoom() != UINT64_MAX;
            reason = "cannot load SoundFont " + soundFont +
                     (memory    ? ": out of memory"
                      : limited ? ": out of memory under the process's memory limit, or damaged"
                                : ": not a SoundFont, or damaged");
            if (!library.empty() && !memory) reason += " (" + library + ")";
            return kBadSoundFont;
        }
        return 0;
    }

    // Starts the load on a thread of its own, once. Any thread; the engine's threads call it
    // with the engine lock held, as they do everything else here.
    void requestLoad() {
        std::lock_guard<std::mutex> guard(loadMutex_);
        if (loaded_ || loadRequested_.load(std::memory_order_relaxed) || !renderer_) return;
        loadRequested_.store(true, std::memory_order_release);
        try {
            loader_ = std::thread([this] { runLoader(); });
        } catch (...) {
            finishLoad(false, "cannot start the SoundFont's loader: out of memory");
        }
    }

    void runLoader() {
        // Made from a real-time thread, it would run at that thread's priority: a load of a
        // second or more at real-time priority starves the machine.
        sched_param ordinary{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
        std::string reason;
        const bool loaded = loadInto(synth_, reason) == 0;
        finishLoad(loaded, reason);
    }

    void finishLoad(bool loaded, const std::string& reason) {
        if (loaded) {
            renderer_->startSounding();
        } else {
            // Nothing else says it: the synthesizer stays listed and silent.
            std::fprintf(stderr, "quillXtra: internal synthesizer unavailable: %s\n",
                         printable(reason.empty() ? unexplained(kBadSoundFont) : reason).c_str());
        }
        {
            std::lock_guard<std::mutex> guard(loadMutex_);
            loaded_ = loaded;
            loadEnded_ = true;
            outOfMemory_ = !loaded && reason.find("out of memory") != std::string::npos;
            if (!loaded) lastError_ = reason;
        }
        loadDone_.notify_all();
    }

    void beginLoad() override { requestLoad(); }

    bool prepareToSound(double voices) override {
        if (!renderer_) return false;
        chooseRenderLanes(voices);
        requestLoad();
        std::unique_lock<std::mutex> guard(loadMutex_);
        loadDone_.wait_for(guard, kLongestLoadWait, [this] { return loaded_ || loadEnded_; });
        return loaded_;
    }

    bool outOfMemory() const override {
        std::lock_guard<std::mutex> guard(loadMutex_);
        return outOfMemory_;
    }

    std::string lastError() const override {
        std::lock_guard<std::mutex> guard(loadMutex_);
        return lastError_;
    }

    // Waits for a load under way to end; the library's load cannot be stopped.
    void joinLoader() {
        std::thread loader;
        {
            std::lock_guard<std::mutex> guard(loadMutex_);
            loader = std::move(loader_);
        }
        if (loader.joinable()) loader.join();
    }

    // The render's further lanes up to total, each a synthesizer of its own with the SoundFont
    // loaded and its share of the voices, made side by side on a thread each. A lane that failed
    // left nothing behind; the first failure is reported.
    int32_t makeLanes(int32_t total) {
        const auto count = static_cast<size_t>(total - 1);
        std::vector<SynthInstance> made(count);
        std::vector<int32_t> status(count, 0);
        std::vector<std::string> reasons(count);
        {
            std::vector<std::thread> loaders;
            try {
                for (size_t i = 0; i < count; ++i)
                    loaders.emplace_back([this, i, total, &made, &status, &reasons] {
                        status[i] =
                            makeInstance(SinkKind::Render, "", total, true, made[i], reasons[i]);
                    });
            } catch (...) {
                for (size_t i = loaders.size(); i < count; ++i) {
                    status[i] = kNoSynthesizer;
                    reasons[i] = "out of memory";
                }
            }
            for (std::thread& loader : loaders)
                loader.join();
        }
        int32_t first = 0;
        for (size_t i = 0; i < count; ++i) {
            if (status[i] == 0) {
                lanes_.push_back(made[i]);
            } else if (first == 0) {
                first = fail(status[i], reasons[i]);
            }
        }
        return first;
    }

    // A render whose lanes were not asked for shares a song that keeps enough voices sounding
    // over more lanes, made now, before its first block. Lanes that cannot all be made (memory)
    // leave the render on its one.
    void chooseRenderLanes(double voices) {
        if (kind_ != SinkKind::Render || settings_.renderLanes > 0 || lanesChosen_) return;
        lanesChosen_ = true;
        int32_t lanes = lanesForLoad(voices, usableProcessors(), kMostChosenLanes);
        // The further lanes load side by side: as many as the memory left has room for.
        const uint64_t needs = std::max<uint64_t>(1, soundFontLoadNeeds(settings_.soundFont));
        const uint64_t room = memoryRoom();
        if (room != UINT64_MAX)
            lanes = std::min<int32_t>(
                lanes, 1 + static_cast<int32_t>(std::min<uint64_t>(room / needs, 64)));
        if (lanes <= 1) return;
        if (makeLanes(lanes) != 0) {
            releaseLanes();
            return;
        }
        int polyphony = 0;
        fluid_settings_getint_default(settingsHandle_, "synth.polyphony", &polyphony);
        restorePolyphony_ = polyphony;
        fluid_synth_set_polyphony(synth_, std::max(1, (polyphony + lanes - 1) / lanes));
        try {
            std::vector<fluid_synth_t*> added;
            for (const SynthInstance& lane : lanes_)
                added.push_back(lane.synth);
            renderer_->addLanes(added);
        } catch (...) {
            releaseLanes();
            fluid_synth_set_polyphony(synth_, polyphony);
            restorePolyphony_ = 0;
        }
    }

    int32_t initialize() override {
        if (!sink_) return fail(kWrongStep, "the synthesizer is not built");
        std::string error;
        const int32_t status = sink_->open(error);
        if (status != 0) return fail(status, error);
        initialized_ = true;
        if (!soundPath_.empty()) announceSoundPath(soundPath_);
        return 0;
    }

    int32_t start() override {
        if (!initialized_) return fail(kWrongStep, "the synthesizer is not initialised");
        const int32_t status = sink_->start();
        rendering_ = status == 0;
        // Opened, a sink fails to start only when its thread cannot be made.
        if (status != 0)
            return fail(status, "cannot start the synthesizer's thread: out of memory");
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
        // A render renders what was sent as its clock moves, and the rest into the release tail
        // when it closes: waiting here would only wait out the bound while its clock stands.
        if (kind_ == SinkKind::Render) return;
        // Before the SoundFont nothing sounds: with no load asked for, nothing is waited for;
        // with one under way, what was sent is kept for it and rendered once it ends.
        if (!renderer_->sounding()) {
            if (!loadRequested_.load(std::memory_order_acquire)) return;
            std::unique_lock<std::mutex> guard(loadMutex_);
            loadDone_.wait_for(guard, kLongestLoadWait, [this] { return loaded_ || loadEnded_; });
            if (!loaded_) return;
        }
        const size_t target = queue_.pushedCount();
        const uint64_t periodNs =
            static_cast<uint64_t>(renderer_->periodFrames()) * 1000000000u /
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
        joinLoader();
        rendering_ = false;
        if (sink_) sink_->close();
        sink_.reset();
        jackSink_.reset();
        initialized_ = false;
        renderer_.reset();
        releaseLanes();
        if (synth_ && restorePolyphony_ > 0) fluid_synth_set_polyphony(synth_, restorePolyphony_);
        restorePolyphony_ = 0;
        lanesChosen_ = false;
        // Only a synthesizer with its SoundFont is worth keeping.
        if (synth_ && !parkingKey_.empty() && loaded_) {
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
        loaded_ = false;
        loadEnded_ = false;
        loadRequested_.store(false, std::memory_order_relaxed);
    }

    void midiEvent(uint8_t status, uint8_t data1, uint8_t data2) override {
        if (!loadRequested_.load(std::memory_order_acquire) && isNoteOn(status, data2))
            requestLoad();
        queue_.push({clock_.load(std::memory_order_acquire)->nowNs(), status, data1, data2});
    }

    void songStartsAt(uint64_t clockNs) override {
        if (sink_) sink_->recordFrom(clockNs);
    }

    bool lost() const override { return sink_ != nullptr && sink_->lost(); }

    void onLost(std::function<void()> lost) override {
        if (sink_) sink_->onLost(std::move(lost));
    }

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
        if (reason.empty()) reason = unexplained(status);
        std::lock_guard<std::mutex> guard(loadMutex_);
        lastError_ = std::move(reason);
        return status;
    }

    void releaseSynth() {
        SynthInstance instance{settingsHandle_, synth_};
        release(instance);
        synth_ = nullptr;
        settingsHandle_ = nullptr;
    }

    static void release(SynthInstance& instance) {
        if (instance.synth) delete_fluid_synth(instance.synth);
        instance.synth = nullptr;
        if (instance.settings) delete_fluid_settings(instance.settings);
        instance.settings = nullptr;
    }

    void releaseLanes() {
        for (SynthInstance& lane : lanes_)
            release(lane);
        lanes_.clear();
    }

    SynthSettings settings_;
    TimedEventQueue queue_;
    fluid_settings_t* settingsHandle_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    SinkKind kind_ = SinkKind::Null;
    int32_t laneCount_ =
        1;  // the synthesizers built with the graph: a render's asked lanes, else one
    bool lanesChosen_ = false;
    int restorePolyphony_ = 0;          // the first lane's own, while it has a share only
    std::vector<SynthInstance> lanes_;  // a render's lanes beyond the first, synth_
    std::unique_ptr<SynthRenderer> renderer_;
    std::unique_ptr<AudioSink> sink_;
    std::unique_ptr<JackSink> jackSink_;  // the JACK client between the choice and the sink
    std::string soundPath_;               // where a device sink's sound goes, in words
    // The sink's period as built: the device's, or longer without one (a JACK server's may
    // change while it plays: the renderer follows it).
    int32_t periodFrames_ = 0;
    bool initialized_ = false;
    bool rendering_ = false;
    // The sink's clock (the system clock or the render clock, both never destroyed).
    std::atomic<Clock*> clock_{&systemClock()};
    std::string parkingKey_;
    std::string lastError_;
    // The SoundFont's load (loadMutex_ guards loader_, loaded_ and loadEnded_ while it runs).
    mutable std::mutex loadMutex_;
    std::condition_variable loadDone_;
    std::thread loader_;
    std::atomic<bool> loadRequested_{false};
    bool loaded_ = false;
    bool loadEnded_ = false;
    bool outOfMemory_ = false;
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
