// The audio device sink: the synthesizer library's driver calls our callback, which renders
// through the renderer (events placed, limiter applied) straight into the driver's buffers.
#include <algorithm>
#include <atomic>

#include "platform/clock.h"
#include "platform/synth/audio_sink.h"

namespace platform::synth {

namespace {

constexpr int32_t kCannotOpenDevice = -40;
constexpr int32_t kNotOpen = -41;

class DeviceSink final : public AudioSink {
  public:
    DeviceSink(SynthRenderer& renderer, fluid_settings_t* settings)
        : renderer_(renderer), settings_(settings) {}

    ~DeviceSink() override { close(); }

    int32_t open(std::string& error) override {
        if (driver_) return 0;
        // The driver starts calling at once; until start the callback leaves silence.
        driver_ = new_fluid_audio_driver2(settings_, &DeviceSink::callback, this);
        if (!driver_) {
            char* name = nullptr;
            fluid_settings_dupstr(settings_, "audio.driver", &name);
            error = std::string("cannot open the audio device (driver ") + (name ? name : "?") +
                    "); set QUILL_AUDIO=null or file:PATH.wav to run without one";
            fluid_free(name);
            return kCannotOpenDevice;
        }
        return 0;
    }

    int32_t start() override {
        if (!driver_) return kNotOpen;
        if (!running_.load(std::memory_order_acquire)) anchorPending_.store(true);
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
        if (driver_) {
            delete_fluid_audio_driver(driver_);
            driver_ = nullptr;
        }
    }

  private:
    static int callback(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
        auto* self = static_cast<DeviceSink*>(data);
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

    static constexpr int kScratchFrames = 4096;
    SynthRenderer& renderer_;
    fluid_settings_t* settings_;
    fluid_audio_driver_t* driver_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> rendering_{false};
    std::atomic<bool> anchorPending_{false};
    float scratch_[kScratchFrames] = {};
};

}  // namespace

std::unique_ptr<AudioSink> createDeviceSink(SynthRenderer& renderer, fluid_settings_t* settings) {
    return std::make_unique<DeviceSink>(renderer, settings);
}

}  // namespace platform::synth
