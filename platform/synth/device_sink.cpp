// The audio device sink: the synthesizer library's driver calls our callback, which renders
// through the renderer (events placed, limiter applied) straight into the driver's buffers.
//
// Opening a device can hang (a sound server that never readies a stream, an ALSA plugin waiting
// on something that never comes): the open runs on a thread of its own and is given up after a
// bound. The driver calls back through an opening of its own, shared with that thread, so that
// a driver that comes after all, once the sink has gone, finds no sink and is closed at once.
//
// A device whose callbacks stop coming while the sink runs (its sound server ended or froze, the
// device was unplugged) is lost: a watch of the sink's own says so, as the JACK sink does for its
// server, and the close then waits a bounded time for the driver before leaving it behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/bounded_call.h"
#include "platform/clock.h"
#include "platform/synth/audio_driver_choice.h"
#include "platform/synth/audio_sink.h"

namespace platform::synth {

namespace {

constexpr int32_t kCannotOpenDevice = -40;
constexpr int32_t kNotOpen = -41;
// Far longer than any period: a device that calls back no more for this while running is gone.
constexpr uint64_t kSilentDeviceNs = 3000000000u;
constexpr auto kWatchEvery = std::chrono::milliseconds(250);
constexpr auto kLostCloseBound = std::chrono::milliseconds(2000);

class DeviceSink;

// One open of the driver. The driver's own settings are a copy of what it reads, so that an
// open left behind touches nothing of the synthesizer's.
struct DriverOpening {
    std::mutex mutex;
    fluid_settings_t* settings = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    bool abandoned = false;
    std::atomic<DeviceSink*> owner{nullptr};
    ~DriverOpening() {
        if (settings) delete_fluid_settings(settings);
    }
};

// What the library's drivers read of the synthesizer's settings.
fluid_settings_t* driverSettings(fluid_settings_t* from) {
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return nullptr;
    double rate = 0;
    int period = 0;
    int periods = 0;
    if (fluid_settings_getnum(from, "synth.sample-rate", &rate) == FLUID_OK)
        fluid_settings_setnum(settings, "synth.sample-rate", rate);
    if (fluid_settings_getint(from, "audio.period-size", &period) == FLUID_OK)
        fluid_settings_setint(settings, "audio.period-size", period);
    if (fluid_settings_getint(from, "audio.periods", &periods) == FLUID_OK)
        fluid_settings_setint(settings, "audio.periods", periods);
    char* driver = nullptr;
    if (fluid_settings_dupstr(from, "audio.driver", &driver) == FLUID_OK && driver)
        fluid_settings_setstr(settings, "audio.driver", driver);
    fluid_free(driver);
    return settings;
}

class DeviceSink final : public AudioSink {
  public:
    DeviceSink(SynthRenderer& renderer, fluid_settings_t* settings)
        : renderer_(renderer), settings_(settings) {}

    ~DeviceSink() override { close(); }

    int32_t open(std::string& error) override {
        if (driver_) return 0;
        char* name = nullptr;
        fluid_settings_dupstr(settings_, "audio.driver", &name);
        const std::string driverName = name ? name : "?";
        fluid_free(name);
        const std::string without = "; set QUILL_AUDIO=null or file:PATH.wav to run without one";
        auto opening = std::make_shared<DriverOpening>();
        opening->settings = driverSettings(settings_);
        if (!opening->settings) {
            error = "cannot open the audio device (driver " + driverName + "): out of memory";
            return kCannotOpenDevice;
        }
        opening->owner.store(this);
        // The driver starts calling at once; until start the callback leaves silence.
        const bool ended = callWithin(
            [opening] {
                fluid_audio_driver_t* driver = new_fluid_audio_driver2(
                    opening->settings, &DeviceSink::callback, opening.get());
                std::unique_lock<std::mutex> guard(opening->mutex);
                if (!opening->abandoned) {
                    opening->driver = driver;
                    return;
                }
                guard.unlock();
                if (driver) delete_fluid_audio_driver(driver);
            },
            std::chrono::milliseconds(kDeviceOpenMs));
        {
            std::lock_guard<std::mutex> guard(opening->mutex);
            if (!ended) {
                opening->abandoned = true;
                opening->owner.store(nullptr);
            }
            driver_ = opening->driver;
        }
        if (!ended) {
            error = "the audio device (driver " + driverName + ") did not open within " +
                    std::to_string(kDeviceOpenMs) + " ms" + without;
            return kCannotOpenDevice;
        }
        if (!driver_) {
            error = "cannot open the audio device (driver " + driverName + ")" + without;
            return kCannotOpenDevice;
        }
        opening_ = std::move(opening);
        driverName_ = driverName;
        lastCallbackNs_.store(systemClock().nowNs());
        startWatch();
        return 0;
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }
    void onLost(std::function<void()> lost) override { lostCallback_ = std::move(lost); }

    int32_t start() override {
        if (!driver_) return kNotOpen;
        if (!running_.load(std::memory_order_acquire)) anchorPending_.store(true);
        lastCallbackNs_.store(systemClock().nowNs());
        running_.store(true, std::memory_order_release);
        return 0;
    }

    int32_t stop() override {
        running_.store(false, std::memory_order_seq_cst);
        // Wait for a callback that is rendering right now; it takes one period at most.
        Clock& clock = systemClock();
        while (rendering_.load(std::memory_order_seq_cst)) {
            clock.sleepUntilNs(clock.nowNs() + 200000u);
        }
        return 0;
    }

    void close() override {
        running_.store(false, std::memory_order_release);
        endWatch();
        if (driver_ && lost()) {
            // The driver's thread may wait on the device for ever: the callbacks find no sink
            // from here on, and the driver is closed within a bound or left behind.
            opening_->owner.store(nullptr);
            Clock& clock = systemClock();
            const uint64_t begin = clock.nowNs();
            while (rendering_.load() && clock.nowNs() - begin < kSilentDeviceNs)
                clock.sleepUntilNs(clock.nowNs() + 200000u);
            fluid_audio_driver_t* driver = driver_;
            if (!callWithin([driver, opening = opening_] { delete_fluid_audio_driver(driver); },
                            kLostCloseBound))
                std::fprintf(stderr,
                             "quillXtra: the sound device does not answer; its driver is "
                             "left open\n");
            driver_ = nullptr;
        } else if (driver_) {
            // Ends the driver's thread: no callback comes after it.
            delete_fluid_audio_driver(driver_);
            driver_ = nullptr;
        }
        opening_.reset();
    }

  private:
    static int callback(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
        DeviceSink* self = static_cast<DriverOpening*>(data)->owner.load();
        if (!self) return 0;
        self->lastCallbackNs_.store(systemClock().nowNs(), std::memory_order_relaxed);
        self->rendering_.store(true, std::memory_order_seq_cst);
        if (self->running_.load(std::memory_order_seq_cst) && nout >= 1 && len > 0) {
            self->renderInto(len, nout, out);
        }
        self->rendering_.store(false, std::memory_order_release);
        return 0;
    }

    void renderInto(int frames, int channels, float* out[]) {
        renderer_.followClock(systemClock().nowNs(), anchorPending_.exchange(false));
        // A mono device gets the left channel.
        float* right = channels >= 2 ? out[1] : scratch_;
        int done = 0;
        while (done < frames) {
            const int chunk = std::min(frames - done, kScratchFrames);
            renderer_.render(out[0] + done, channels >= 2 ? right + done : scratch_, chunk);
            done += chunk;
        }
    }

    void startWatch() {
        {
            std::lock_guard<std::mutex> guard(watchMutex_);
            watchEnd_ = false;
        }
        try {
            watch_ = std::thread([this] { watchDevice(); });
        } catch (const std::system_error&) {
            // Without a thread the device is not watched; it plays all the same.
        }
    }

    void endWatch() {
        {
            std::lock_guard<std::mutex> guard(watchMutex_);
            watchEnd_ = true;
        }
        watchWake_.notify_all();
        if (watch_.joinable()) watch_.join();
    }

    void watchDevice() {
        std::unique_lock<std::mutex> guard(watchMutex_);
        while (!watchWake_.wait_for(guard, kWatchEvery, [this] { return watchEnd_; })) {
            const uint64_t last = lastCallbackNs_.load(std::memory_order_relaxed);
            const uint64_t now = systemClock().nowNs();
            if (!running_.load() || now < last || now - last < kSilentDeviceNs) continue;
            lost_.store(true, std::memory_order_release);
            std::fprintf(stderr,
                         "quillXtra: the sound device (driver %s) stopped taking sound; the "
                         "internal synthesizer has no output\n",
                         driverName_.c_str());
            // The owner closes the sink, which waits for this thread: it hears on one of its own.
            if (lostCallback_) {
                try {
                    std::thread(lostCallback_).detach();
                } catch (const std::system_error&) {
                }
            }
            return;
        }
    }

    static constexpr int kScratchFrames = 4096;
    SynthRenderer& renderer_;
    fluid_settings_t* settings_;
    fluid_audio_driver_t* driver_ = nullptr;
    std::shared_ptr<DriverOpening> opening_;  // the driver's callback's, while it is open
    std::atomic<bool> running_{false};
    std::atomic<bool> rendering_{false};
    std::atomic<bool> anchorPending_{false};
    std::string driverName_;
    std::atomic<uint64_t> lastCallbackNs_{0};
    std::atomic<bool> lost_{false};
    std::function<void()> lostCallback_;
    std::thread watch_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchEnd_ = false;
    float scratch_[kScratchFrames] = {};
};

}  // namespace

std::unique_ptr<AudioSink> createDeviceSink(SynthRenderer& renderer, fluid_settings_t* settings) {
    return std::make_unique<DeviceSink>(renderer, settings);
}

}  // namespace platform::synth
