// What the keys do to a song that quill play plays: pause and resume where it was, a bar back or
// forward by the file's own bars (inside the loop when one plays), the metronome on and off; and
// the time it has played, which pauses do not count.
#pragma once

#include <chrono>
#include <cstdint>

#include "cli/meter.h"
#include "cli/play_setup.h"
#include "cli/song_summary.h"
#include "cli/terminal_keys.h"
#include "host/host.h"

namespace cli {

class PlayTransport {
  public:
    // For a song that startSong started at startTick.
    PlayTransport(host::Xtra& xtra, const host::Value& song, const Meter& meter,
                  const SongSummary& summary, const PlayOptions& options, int64_t startTick);

    // Acts on a key: space, the arrows and m; the others do nothing here.
    void take(Key key);

    bool paused() const { return paused_; }
    bool metronome() const { return metronome_; }
    // The song tick being played, or where it paused.
    int64_t tick();
    double playedSeconds() const;

  private:
    void pause();
    void resume();
    void move(int64_t bars);
    void playFrom(int64_t tick);

    host::Xtra& xtra_;
    host::Value song_;
    const Meter& meter_;
    int64_t firstBar_ = 1;  // where a move back stops
    int64_t lastBar_ = 1;   // where a move forward stops
    bool paused_ = false;
    bool metronome_ = false;
    int64_t pausedAt_ = 0;
    // Until a start has been taken up, the sequencer still reports the position before it.
    int64_t movedTo_ = 0;
    std::chrono::steady_clock::time_point movedAt_{};
    std::chrono::steady_clock::time_point began_;
    std::chrono::steady_clock::time_point pausedSince_{};
    std::chrono::steady_clock::duration pausedFor_{};
};

}  // namespace cli
