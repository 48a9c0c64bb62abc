// The file and null sinks: a thread of ours renders one period at a time, each as late as the
// constant latency allows, so events land where they would on a device. The file holds the run
// from the song's time origin on: what is rendered before it (while a song loads) is dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/synth/audio_sink.h"
#include "platform/synth/wav_file.h"
#include "platform/task.h"

namespace platform::synth {

namespace {

constexpr int32_t kCannotOpenFile = -30;
constexpr int32_t kNotOpen = -31;
constexpr int32_t kNoThread = -32;

class RenderThreadSink final : public AudioSink {
  public:
    RenderThreadSink(SynthRenderer& renderer, std::string path, int32_t periodFrames)
        : renderer_(renderer),
          path_(std::move(path)),
          periodFrames_(periodFrames),
          left_(static_cast<size_t>(periodFrames)),
          right_(static_cast<size_t>(periodFrames)),
          interleaved_(static_cast<size_t>(periodFrames) * 2) {}

    ~RenderThreadSink() override { close(); }

    int32_t open(std::string& error) override {
        if (thread_.joinable()) return 0;
        if (!path_.empty()) {
            if (!file_.open(path_, renderer_.sampleRate(), &error)) return kCannotOpenFile;
        }
        quit_ = false;
        recordFromNs_.store(kNotRecording);
        firstFrame_ = kNotRecording;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            error = "cannot start the synthesizer's thread: out of memory";
            return kNoThread;
        }
        return 0;
    }

    void recordFrom(uint64_t sendNs) override {
        uint64_t unset = kNotRecording;
        recordFromNs_.compare_exchange_strong(unset, sendNs);
    }

    int32_t start() override {
        if (!thread_.joinable()) return kNotOpen;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!running_) anchorPending_ = true;
            running_ = true;
        }
        changed_.notify_all();
        return 0;
    }

    int32_t stop() override {
        if (!thread_.joinable()) return 0;
        std::unique_lock<std::mutex> guard(mutex_);
        running_ = false;
        changed_.notify_all();
        changed_.wait(guard, [this] { return !rendering_; });
        return 0;
    }

    void close() override {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                quit_ = true;
                running_ = false;
            }
            changed_.notify_all();
            thread_.join();
        }
        if (file_.isOpen()) {
            if (!file_.close() && writeFailure_.empty()) writeFailure_ = file_.failure();
            // A file that lost a block is no recording: it goes, and the reason is said once.
            if (!writeFailure_.empty()) {
                std::remove(path_.c_str());
                std::fprintf(stderr, "synthesizer: cannot write %s: %s\n", path_.c_str(),
                             writeFailure_.c_str());
            }
        }
    }

  private:
    void run() {
        requestRealtimePriority();
        Clock& clock = systemClock();
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            changed_.wait(guard, [this] { return quit_ || running_; });
            if (quit_) break;
            if (anchorPending_) {
                renderer_.anchorAt(clock.nowNs());
                anchorPending_ = false;
            }
            rendering_ = true;
            // Every event that belongs to this block has been sent by its deadline. The wait for
            // it ends early at a stop or a close, and the block is then not rendered.
            const uint64_t blockEnd = renderer_.position() + static_cast<uint64_t>(periodFrames_);
            const uint64_t latencyNs = static_cast<uint64_t>(renderer_.latencyFrames()) *
                                       1000000000u / static_cast<uint64_t>(renderer_.sampleRate());
            const uint64_t endNs = renderer_.timeOfFrame(blockEnd);
            if (endNs > latencyNs && endNs - latencyNs > clock.nowNs()) {
                const std::chrono::steady_clock::time_point deadline{
                    std::chrono::nanoseconds(endNs - latencyNs)};
                if (changed_.wait_until(guard, deadline, [this] { return quit_ || !running_; })) {
                    rendering_ = false;
                    changed_.notify_all();
                    continue;
                }
            }
            guard.unlock();
            const uint64_t blockStart = renderer_.position();
            renderer_.render(left_.data(), right_.data(), periodFrames_);
            if (file_.isOpen()) write(blockStart);
            guard.lock();
            rendering_ = false;
            changed_.notify_all();
        }
    }

    // Writes what of the block at blockStart lies at or past the recording's first frame.
    void write(uint64_t blockStart) {
        if (firstFrame_ == kNotRecording) {
            const uint64_t sendNs = recordFromNs_.load();
            if (sendNs == kNotRecording) return;
            // The limiter delays its output: the song's first frame comes out that much later.
            firstFrame_ = renderer_.soundingFrame(sendNs) +
                          static_cast<uint64_t>(renderer_.limiterDelayFrames());
        }
        const uint64_t blockEnd = blockStart + static_cast<uint64_t>(periodFrames_);
        if (firstFrame_ >= blockEnd) return;
        const auto from =
            static_cast<int32_t>(firstFrame_ > blockStart ? firstFrame_ - blockStart : 0);
        const int32_t count = periodFrames_ - from;
        for (int32_t i = 0; i < count; ++i) {
            interleaved_[static_cast<size_t>(2 * i)] = left_[static_cast<size_t>(from + i)];
            interleaved_[static_cast<size_t>(2 * i + 1)] = right_[static_cast<size_t>(from + i)];
        }
        if (writeFailure_.empty() && !file_.writeFrames(interleaved_.data(), count))
            writeFailure_ = file_.failure();
    }

    static constexpr uint64_t kNotRecording = UINT64_MAX;
    SynthRenderer& renderer_;
    std::string path_;
    int32_t periodFrames_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> interleaved_;
    WavFile file_;
    std::string writeFailure_;  // the first failed write's reason; the file is then dropped
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool rendering_ = false;
    bool anchorPending_ = false;
    bool quit_ = false;
    std::atomic<uint64_t> recordFromNs_{kNotRecording};
    uint64_t firstFrame_ = kNotRecording;  // render thread only
};

}  // namespace

std::unique_ptr<AudioSink> createRenderThreadSink(SynthRenderer& renderer, std::string path,
                                                  int32_t periodFrames) {
    return std::make_unique<RenderThreadSink>(renderer, std::move(path), periodFrames);
}

}  // namespace platform::synth
