#include "cli/play_transport.h"

#include <algorithm>
#include <thread>

namespace cli {

namespace {

using host::Value;

// How long after a start the sequencer may still report the position before it.
constexpr auto kStartTakenUp = std::chrono::milliseconds(300);

}  // namespace

PlayTransport::PlayTransport(host::Xtra& xtra, const Value& song, const Meter& meter,
                             const SongSummary& summary, const PlayOptions& options,
                             int64_t startTick)
    : xtra_(xtra),
      song_(song),
      meter_(meter),
      metronome_(options.metronome),
      movedTo_(startTick),
      movedAt_(std::chrono::steady_clock::now()),
      began_(movedAt_) {
    if (options.loopFrom > 0) {
        firstBar_ = options.loopFrom;
        lastBar_ = options.loopTo;
    } else {
        lastBar_ = meter.barAt(std::max<int64_t>(0, summary.endTick - 1));
    }
}

double PlayTransport::playedSeconds() const {
    auto paused = pausedFor_;
    if (paused_) paused += std::chrono::steady_clock::now() - pausedSince_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_ - paused)
        .count();
}

int64_t PlayTransport::tick() {
    if (paused_) return pausedAt_;
    if (std::chrono::steady_clock::now() - movedAt_ < kStartTakenUp) return movedTo_;
    return xtra_.call("qxGetTick", {song_}).result.asInt();
}

void PlayTransport::take(Key key) {
    switch (key) {
        case Key::kSpace:
            paused_ ? resume() : pause();
            break;
        case Key::kLeft:
            move(-1);
            break;
        case Key::kRight:
            move(1);
            break;
        case Key::kMetronome:
            metronome_ = !metronome_;
            xtra_.call("qxSetMetronome", {Value::integer(metronome_ ? 2 : 0)});
            break;
        default:
            break;
    }
}

void PlayTransport::playFrom(int64_t tick) {
    xtra_.call("qxPlay", {song_, tickPosition(tick)});
    movedTo_ = tick;
    movedAt_ = std::chrono::steady_clock::now();
}

void PlayTransport::pause() {
    const int64_t at = tick();
    // A stop is ignored while a start is still being taken up: asked again until it holds.
    for (int i = 0; i < 200 && xtra_.call("qxGetState", {}).result.asInt() != 0; ++i) {
        xtra_.call("qxStop", {song_});
        if (xtra_.call("qxGetState", {}).result.asInt() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Nothing may go on sounding while paused.
    xtra_.call("qxPanic", {});
    paused_ = true;
    pausedAt_ = at;
    pausedSince_ = std::chrono::steady_clock::now();
}

void PlayTransport::resume() {
    paused_ = false;
    pausedFor_ += std::chrono::steady_clock::now() - pausedSince_;
    playFrom(pausedAt_);
}

void PlayTransport::move(int64_t bars) {
    const int64_t bar = meter_.barAt(tick()) + bars;
    if (bar > lastBar_) return;  // past the last bar there is nothing to move to
    const int64_t to = meter_.barStart(std::max(bar, firstBar_));
    if (paused_) {
        pausedAt_ = to;
        return;
    }
    playFrom(to);
}

}  // namespace cli
