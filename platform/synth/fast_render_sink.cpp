// The render sink: a WAV file rendered as fast as the machine allows. The engine's clock is the
// render clock; a block is rendered only once the clock has been moved past its end, that is,
// once the player has dispatched everything due before it, so every event lands on the frame
// that real-time playback would give it. The file begins where the player's first cycle after a
// play starts the song, and ends with the release tail once the sink stops.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/synth/audio_sink.h"
#include "platform/synth/render_clock.h"
#include "platform/synth/wav_file.h"

namespace platform::synth {

namespace {

constexpr int32_t kCannotOpenFile = -50;
constexpr int32_t kNotOpen = -51;
constexpr int32_t kNoThread = -53;
constexpr int32_t kCannotWrite = -52;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kNsPerMs = 1000000;
// The release tail ends when no voice sounds, or after this long at most.
constexpr double kLongestTailSeconds = 10.0;
constexpr double kQuietSeconds = 0.1;
constexpr float kQuietLevel = 0.001f;
// With this many lanes or more, the player runs up to kBlocksAhead blocks ahead of the sound and
// the lanes render them as one chunk: a quarter of the hand-overs between the lanes' threads, and
// each lane's share of a chunk evens out over a longer stretch. Fewer lanes render block by block
// (two lanes route each note by the voices sounding at the start of its block).
constexpr int32_t kLanesThatRunAhead = 3;
constexpr int32_t kBlocksAhead = 4;

class FastRenderSink final : public AudioSink {
  public:
    FastRenderSink(SynthRenderer& renderer, std::string path, int32_t blockFrames,
                   double limitSeconds)
        : renderer_(renderer),
          path_(std::move(path)),
          blockFrames_(blockFrames),
          limitFrames_(limitSeconds > 0 ? static_cast<uint64_t>(std::min(limitSeconds, 1.0e7) *
                                                                renderer.sampleRate())
                                        : UINT64_MAX),
          left_(static_cast<size_t>(blockFrames) * kBlocksAhead),
          right_(static_cast<size_t>(blockFrames) * kBlocksAhead),
          interleaved_(static_cast<size_t>(blockFrames) * kBlocksAhead * 2) {}

    ~FastRenderSink() override { close(); }

    Clock& clock() override { return renderClock(); }

    int32_t open(std::string& error) override {
        if (file_.isOpen()) return 0;
        // The path is the command's temporary file, renamed into place when the render is whole.
        if (!file_.open(path_, renderer_.sampleRate(), &error)) return kCannotOpenFile;
        // Time stands from here until the player sleeps on it; whole milliseconds, as the
        // player counts them.
        const uint64_t now = systemClock().nowNs();
        renderClock().hold(now - now % kNsPerMs);
        setEngineClock(&renderClock());
        return 0;
    }

    int32_t start() override {
        if (!file_.isOpen()) return kNotOpen;
        if (thread_.joinable()) return 0;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            return kNoThread;  // out of memory, or at the process's limit of threads
        }
        return 0;
    }

    // Selecting outputs stops and starts the synthesizer; rendering goes on all the same (the
    // render sink serves only a render, which never selects another output). No block is
    // being rendered when it returns.
    int32_t stop() override {
        std::lock_guard<std::mutex> guard(fileMutex_);
        return failed_ ? kCannotWrite : 0;
    }

    // The end of the render: time runs in real time again for whatever still sleeps on it, the
    // tail rings out into the file and the file is finished.
    void close() override {
        renderClock().release();
        if (thread_.joinable()) {
            thread_.join();
            std::lock_guard<std::mutex> guard(fileMutex_);
            if (file_.isOpen() && !failed_) renderTail();
        }
        std::lock_guard<std::mutex> guard(fileMutex_);
        if (file_.isOpen()) {
            if (!file_.close()) failed_ = true;
            // A file that could not be written whole, or that no play began, is no render:
            // none is left behind.
            if (failed_ || !played_) std::remove(path_.c_str());
        }
    }

  private:
    void run() {
        RenderClock& clock = renderClock();
        uint64_t startNs = 0;
        if (!clock.waitForSleeper(&startNs)) return;
        played_ = true;
        // The player's first deadline after a play is the song's start: it is frame 0. An event
        // sent at startNs + x is placed at x after the start (the renderer adds its latency to
        // the anchor; the limiter's delay is taken off the file's beginning).
        const uint64_t latencyNs = static_cast<uint64_t>(renderer_.latencyFrames()) * kNsPerSecond /
                                   static_cast<uint64_t>(renderer_.sampleRate());
        renderer_.anchorAt(startNs + latencyNs);
        uint64_t skip = static_cast<uint64_t>(renderer_.limiterDelayFrames());
        const uint64_t total = limitFrames_ == UINT64_MAX ? UINT64_MAX : limitFrames_ + skip;
        const int32_t ahead = renderer_.laneCount() >= kLanesThatRunAhead ? kBlocksAhead : 1;
        while (renderer_.position() < total) {
            // Time runs a block at a time, as far as the blocks rendered next reach; everything
            // that sounds before a block's end has been sent once time passed it. The song's end
            // stops it at the same block whatever the blocks rendered at once.
            const uint64_t most = std::min<uint64_t>(
                renderer_.position() + static_cast<uint64_t>(blockFrames_) * ahead, total);
            uint64_t end = renderer_.position();
            bool over = false;
            while (end < most) {
                const uint64_t next = std::min<uint64_t>(end + blockFrames_, most);
                const uint64_t nextNs =
                    startNs + static_cast<uint64_t>(static_cast<double>(next) * kNsPerSecond /
                                                    renderer_.sampleRate());
                if (!clock.advance(nextNs)) {
                    over = true;
                    break;
                }
                end = next;
            }
            if (end > renderer_.position()) {
                const auto frames = static_cast<int32_t>(end - renderer_.position());
                std::lock_guard<std::mutex> guard(fileMutex_);
                renderer_.render(left_.data(), right_.data(), frames);
                write(frames, skip);
            }
            if (over) return;
        }
    }

    // Renders until no voice sounds, or until the sound has stayed below -60 dB for
    // kQuietSeconds (voices dying away inaudibly), at most kLongestTailSeconds.
    void renderTail() {
        const auto most = static_cast<uint64_t>(kLongestTailSeconds * renderer_.sampleRate());
        const auto quietFrames = static_cast<uint64_t>(kQuietSeconds * renderer_.sampleRate()) +
                                 static_cast<uint64_t>(renderer_.limiterDelayFrames());
        uint64_t skip = 0;
        uint64_t rendered = 0;
        uint64_t quiet = 0;
        while (rendered < most && quiet < quietFrames) {
            renderer_.render(left_.data(), right_.data(), blockFrames_);
            write(blockFrames_, skip);
            rendered += static_cast<uint64_t>(blockFrames_);
            float peak = 0;
            for (int32_t i = 0; i < blockFrames_; ++i)
                peak = std::max({peak, std::fabs(left_[static_cast<size_t>(i)]),
                                 std::fabs(right_[static_cast<size_t>(i)])});
            const bool silent = renderer_.activeVoices() == 0 || peak < kQuietLevel;
            quiet = silent ? quiet + static_cast<uint64_t>(blockFrames_) : 0;
        }
    }

    // Writes the block past the frames still to skip.
    void write(int32_t frames, uint64_t& skip) {
        const auto from = static_cast<int32_t>(std::min<uint64_t>(skip, frames));
        skip -= static_cast<uint64_t>(from);
        const int32_t count = frames - from;
        if (count <= 0 || failed_) return;
        for (int32_t i = 0; i < count; ++i) {
            interleaved_[static_cast<size_t>(2 * i)] = left_[static_cast<size_t>(from + i)];
            interleaved_[static_cast<size_t>(2 * i + 1)] = right_[static_cast<size_t>(from + i)];
        }
        if (!file_.writeFrames(interleaved_.data(), count)) failed_ = true;
    }

    SynthRenderer& renderer_;
    std::string path_;
    int32_t blockFrames_;
    uint64_t limitFrames_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> interleaved_;
    std::mutex fileMutex_;
    WavFile file_;
    std::thread thread_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> played_{false};
};

}  // namespace

std::unique_ptr<AudioSink> createFastRenderSink(SynthRenderer& renderer, std::string path,
                                                int32_t blockFrames, double limitSeconds) {
    return std::make_unique<FastRenderSink>(renderer, std::move(path), blockFrames, limitSeconds);
}

}  // namespace platform::synth
