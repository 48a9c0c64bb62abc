// The clicks that quill record gives the player: a count-in of whole 4/4 bars before the
// recording's time 0 and, with the metronome, a click on every beat after it, all on the beats
// of the recording's own tempo. They are percussion notes sent to the internal synthesizer alone
// (the sound device the player hears), a louder one on each bar's first beat; the recording
// reads only the MIDI inputs, so no click is ever in its file.
#pragma once

#include <chrono>
#include <cstdint>

#include "host/host.h"

namespace cli {

class ClickTrack {
  public:
    using Clock = std::chrono::steady_clock;

    // Clicks countInBars bars from a moment just after now, then every beat when metronome.
    ClickTrack(host::Xtra& xtra, long long bpm, long long countInBars, bool metronome);
    ~ClickTrack();
    ClickTrack(const ClickTrack&) = delete;
    ClickTrack& operator=(const ClickTrack&) = delete;

    // The recording's time 0: the first beat after the count-in.
    Clock::time_point timeZero() const { return timeZero_; }
    // When the next click is due (far away when none is).
    Clock::time_point nextClick() const;
    // Sends the clicks that are due by now.
    void sound(Clock::time_point now);

  private:
    Clock::time_point beatAt(long long beat) const;

    host::Xtra& xtra_;
    host::Value emptySong_;  // played once, so that the synthesizer is ready
    Clock::time_point first_;
    Clock::duration beat_;
    long long countInBeats_ = 0;
    bool metronome_ = false;
    Clock::time_point timeZero_;
    long long next_ = 0;  // the next beat to click, from the count-in's first
    int sounding_ = -1;   // the key of the click still on, or -1
};

}  // namespace cli
