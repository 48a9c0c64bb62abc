#include "cli/click_track.h"

namespace cli {

namespace {

using host::Value;

constexpr int kDrums = 0x09;     // channel 10, the General MIDI percussion channel
constexpr int kBarClick = 76;    // Hi Wood Block: each bar's first beat
constexpr int kBeatClick = 77;   // Low Wood Block: the other beats
constexpr int kBeatsPerBar = 4;  // the recording's meter is 4/4
// The first click comes a moment after the command is ready: the sound device has just been
// opened, and a click sent at once would come out late or cut.
constexpr auto kLead = std::chrono::milliseconds(500);

void send(host::Xtra& xtra, int status, int key, int velocity) {
    xtra.call(
        "qxSendMIDI",
        {Value::list({Value::integer(status), Value::integer(key), Value::integer(velocity)})});
}

}  // namespace

ClickTrack::ClickTrack(host::Xtra& xtra, long long bpm, long long countInBars, bool metronome)
    : xtra_(xtra),
      beat_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(60.0 / bpm))),
      countInBeats_(countInBars * kBeatsPerBar),
      metronome_(metronome) {
    // The synthesizer, output 1: never a MIDI output.
    xtra_.call("qxSetOutput", {Value::integer(1)});
    // The synthesizer loads its SoundFont when it is first asked to sound, and a first click
    // would wait for that. An empty song played has it loaded before the play returns (and
    // starts a WAV sink's recording); it sends nothing and ends at once.
    const host::CallResult song = xtra_.newObject({Value::integer(0)});
    if (song.code == moa::kOk && song.result.asObject() != nullptr) {
        emptySong_ = song.result;
        xtra_.call("qxPlay", {emptySong_});
    }
    first_ = Clock::now() + kLead;
    timeZero_ = beatAt(countInBeats_);
}

ClickTrack::~ClickTrack() {
    if (sounding_ >= 0) send(xtra_, 0x80 | kDrums, sounding_, 0);
}

ClickTrack::Clock::time_point ClickTrack::beatAt(long long beat) const {
    return first_ + beat_ * beat;
}

ClickTrack::Clock::time_point ClickTrack::nextClick() const {
    if (!metronome_ && next_ >= countInBeats_) return Clock::time_point::max();
    return beatAt(next_);
}

void ClickTrack::sound(Clock::time_point now) {
    // A click more than a beat late is left out: the next one is on time.
    while (nextClick() <= now) {
        const bool late = now - beatAt(next_) > beat_;
        if (!late) {
            if (sounding_ >= 0) send(xtra_, 0x80 | kDrums, sounding_, 0);
            const bool barStart = next_ % kBeatsPerBar == 0;
            sounding_ = barStart ? kBarClick : kBeatClick;
            send(xtra_, 0x90 | kDrums, sounding_, barStart ? 127 : 100);
        }
        ++next_;
    }
}

}  // namespace cli
