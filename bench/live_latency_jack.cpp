// What a musician playing a keyboard through quill feels: the time from a note arriving at our
// MIDI input to its first audible sample at the internal synthesizer's output port, in frames,
// on a JACK server of our own (dummy driver, synchronous). A keyboard client of the benchmark's
// own plays each note into the sequencer's input port at a frame it picks (any phase of the
// period), with thru to the synthesizer on JACK audio; the same client's audio input is
// connected to the synthesizer's ports and finds the note's first sample above -60 dBFS. Each
// note waits for the previous one to die away. The same again for notes sent with qxSendMIDI,
// timed from the call. Prints the median and 99th percentile beside the JACK period and the
// target: within two periods plus the synthesizer's block.
//
//   live_latency_jack [NOTES] [PERIOD]     (default 200 notes, 128 frames; needs jackd)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fluidsynth.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/linked_xtra.h"
#include "platform/synth/peak_limiter.h"
#include "platform/synth/synth_renderer.h"

namespace {

using host::Value;

constexpr float kAudible = 0.001f;  // -60 dBFS
constexpr uint32_t kNoFrame = UINT32_MAX;
// Every note is middle C: how soon a note turns audible depends on its sample's own attack,
// which differs from key to key by hundreds of frames in a General MIDI SoundFont.
constexpr uint8_t kKey = 60;
constexpr uint8_t kVelocity = 100;

// Frames from a note-on to its first audible sample in the synthesizer itself, at the engine's
// gain, with nothing before it: what the SoundFont adds to any path.
int32_t ownOnsetFrames(const char* soundFont, double rate) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", rate);
    fluid_settings_setnum(settings, "synth.gain", platform::synth::SynthRenderer::kLibraryGain);
    fluid_synth_t* synth = new_fluid_synth(settings);
    int32_t onset = -1;
    if (synth && fluid_synth_sfload(synth, soundFont, 1) != FLUID_FAILED) {
        fluid_synth_noteon(synth, 0, kKey, kVelocity);
        float left[64];
        float right[64];
        for (int32_t block = 0; block < 1000 && onset < 0; ++block) {
            fluid_synth_write_float(synth, 64, left, 0, 1, right, 0, 1);
            for (int32_t i = 0; i < 64 && onset < 0; ++i) {
                const float gain = platform::synth::SynthRenderer::kMakeupGain;
                if (std::fabs(left[i] * gain) >= kAudible || std::fabs(right[i] * gain) >= kAudible)
                    onset = block * 64 + i;
            }
        }
    }
    if (synth) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return onset;
}

pid_t spawn(std::vector<std::string> argv, const std::string& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the benchmark
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The keyboard and the ear: a MIDI output that plays what it is asked to at a frame of the next
// cycle, and an audio input that finds the first audible frame from a given frame on.
class Keyboard {
  public:
    ~Keyboard() {
        if (client_) jack_client_close(client_);
    }

    bool open(const char* name) {
        jack_status_t status{};
        client_ = jack_client_open(name, JackNoStartServer, &status);
        if (!client_) return false;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Keyboard::process, this);
        return out_ && in_ && jack_activate(client_) == 0;
    }
    void close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }
    jack_client_t* client() const { return client_; }
    uint32_t period() const { return jack_get_buffer_size(client_); }

    // The next cycle plays the message at that offset into it; the ear then listens from there.
    void play(uint8_t status, uint8_t key, uint8_t velocity, uint32_t offset) {
        message_[0] = status;
        message_[1] = key;
        message_[2] = velocity;
        offset_.store(offset, std::memory_order_relaxed);
        sentFrame_.store(kNoFrame, std::memory_order_relaxed);
        pending_.store(true, std::memory_order_release);
    }
    // The frame the last play landed on, once it has.
    uint32_t sentFrame() const { return sentFrame_.load(std::memory_order_acquire); }

    // Listens for the first audible frame at or after frame.
    void listenFrom(uint32_t frame) {
        heard_.store(kNoFrame, std::memory_order_relaxed);
        listenFrom_.store(frame, std::memory_order_release);
        listening_.store(true, std::memory_order_release);
    }
    uint32_t heard() const { return heard_.load(std::memory_order_acquire); }
    // Frames since the input was last audible.
    uint32_t quietFor() const {
        return lastFrame_.load(std::memory_order_acquire) -
               lastLoud_.load(std::memory_order_acquire);
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Keyboard*>(arg);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        void* midi = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(midi);
        if (self->pending_.load(std::memory_order_acquire)) {
            const uint32_t offset =
                std::min<uint32_t>(self->offset_.load(std::memory_order_relaxed), frames - 1);
            if (jack_midi_event_write(midi, offset, self->message_, 3) == 0) {
                self->sentFrame_.store(start + offset, std::memory_order_release);
                if (self->message_[0] == 0x90) self->listenFrom(start + offset);
            }
            self->pending_.store(false, std::memory_order_release);
        }
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, frames));
        const bool listening = self->listening_.load(std::memory_order_acquire);
        const uint32_t from = self->listenFrom_.load(std::memory_order_acquire);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (std::fabs(in[i]) < kAudible) continue;
            const uint32_t frame = start + i;
            self->lastLoud_.store(frame, std::memory_order_release);
            if (listening && static_cast<int32_t>(frame - from) >= 0 &&
                self->heard_.load(std::memory_order_relaxed) == kNoFrame) {
                self->heard_.store(frame, std::memory_order_release);
                self->listening_.store(false, std::memory_order_release);
            }
        }
        self->lastFrame_.store(start + frames, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    uint8_t message_[3] = {};
    std::atomic<uint32_t> offset_{0};
    std::atomic<bool> pending_{false};
    std::atomic<uint32_t> sentFrame_{kNoFrame};
    std::atomic<bool> listening_{false};
    std::atomic<uint32_t> listenFrom_{0};
    std::atomic<uint32_t> heard_{kNoFrame};
    std::atomic<uint32_t> lastLoud_{0};
    std::atomic<uint32_t> lastFrame_{0};
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return condition();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(fraction * static_cast<double>(values.size())) - 1;
    const auto at = static_cast<size_t>(std::clamp(rank, 0.0, double(values.size() - 1)));
    return values[at];
}

// Prints one row; true when the 99th percentile is within the target.
bool report(const char* what, const std::vector<double>& measured, size_t missed, double target,
            double rate, int32_t ownOnset) {
    // A sound heard sooner than the note's own onset was there before it (a tail that came
    // back above the threshold): counted apart, not as a latency.
    std::vector<double> frames;
    size_t early = 0;
    for (double m : measured) {
        if (m < ownOnset) {
            ++early;
        } else {
            frames.push_back(m - ownOnset);
        }
    }
    const double median = percentile(frames, 0.5);
    const double p99 = percentile(frames, 0.99);
    const bool met = !frames.empty() && missed == 0 && p99 <= target;
    std::printf(
        "%-28s notes %3zu missed %zu early %zu  median %6.1f frames (%5.2f ms)  p99 %6.1f "
        "frames (%5.2f ms)  min %6.1f max %6.1f  %s\n",
        what, frames.size(), missed, early, median, median / rate * 1000, p99, p99 / rate * 1000,
        percentile(frames, 0.0), percentile(frames, 1.0), met ? "target met" : "TARGET MISSED");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int notes = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100000) : 200;
    const int period = argc > 2 ? std::clamp(std::atoi(argv[2]), 16, 4096) : 128;
    const std::string server = "quill-bench-latency";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string jackdLog = "/tmp/" + server + "-" + std::to_string(getpid()) + "-jackd.txt";
    const pid_t jackd = spawn(
        {"jackd", "-n", server, "-S", "-d", "dummy", "-r", "48000", "-p", std::to_string(period)},
        jackdLog);
    Keyboard keyboard;
    if (!waitFor([&] { return keyboard.open("quill-bench-keys"); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "no JACK server (see %s)\n", jackdLog.c_str());
        end(jackd);
        return 1;
    }
    const double rate = jack_get_sample_rate(keyboard.client());

    setenv("QUILL_MIDI", "jack", 1);
    setenv("QUILL_AUDIO", "driver:jack", 1);
    setenv("QUILL_JACK_CONNECT", "quill-bench-keys:in", 1);
    if (!std::getenv("QUILL_SOUNDFONT"))
        setenv("QUILL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    auto* app = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = app->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) return 1;
    const Value outputs = xtra->call("qxGetOutputList", {}).result;
    if (outputs.count() == 0 || outputs.at(1).asString() != "Internal Synthesizer") {
        std::fprintf(stderr, "no internal synthesizer: %s\n", outputs.literal().c_str());
        end(jackd);
        _exit(1);
    }
    xtra->call("qxSetOutput", {Value::integer(1)});
    xtra->call("qxSetMIDIThruState", {Value::integer(1)});
    // The sequencer's input port, connected to the keyboard by the engine's scan of sources.
    if (!waitFor([&] { return keyboard.quietFor() > 0; }, std::chrono::seconds(5))) {
        std::fprintf(stderr, "the keyboard's client runs no cycles\n");
        end(jackd);
        _exit(1);
    }

    const auto quiet = [&] {
        return waitFor([&] { return keyboard.quietFor() > static_cast<uint32_t>(rate / 20); },
                       std::chrono::seconds(3));
    };
    uint32_t seed = 12345;
    const auto nextOffset = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % static_cast<uint32_t>(period);
    };
    // A note-on, then its note-off once it sounded (or after a bound); its latency or -1.
    const auto oneNote = [&](bool thru, uint8_t key) -> double {
        if (!quiet()) return -1;
        uint32_t from = 0;
        if (thru) {
            keyboard.play(0x90, key, kVelocity, nextOffset());
            if (!waitFor([&] { return keyboard.sentFrame() != kNoFrame; }, std::chrono::seconds(1)))
                return -1;
            from = keyboard.sentFrame();
        } else {
            // Spread over the period too: a random wait below one period before the call.
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<int64_t>(nextOffset() / rate * 1e6)));
            from = jack_time_to_frames(keyboard.client(), jack_get_time());
            keyboard.listenFrom(from);
            xtra->call("qxSendMIDI", {Value::list({Value::integer(0x90), Value::integer(key),
                                                   Value::integer(kVelocity)})});
        }
        const bool heard =
            waitFor([&] { return keyboard.heard() != kNoFrame; }, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (thru) {
            keyboard.play(0x80, key, 0, 0);
            waitFor([&] { return keyboard.sentFrame() != kNoFrame; }, std::chrono::seconds(1));
        } else {
            xtra->call(
                "qxSendMIDI",
                {Value::list({Value::integer(0x80), Value::integer(key), Value::integer(0)})});
        }
        if (!heard) return -1;
        return static_cast<double>(static_cast<int32_t>(keyboard.heard() - from));
    };

    // A few notes first, unmeasured: the first of a voice loads its samples.
    for (int i = 0; i < 5; ++i)
        oneNote(true, 60);
    std::vector<double> thru, sent;
    size_t thruMissed = 0, sentMissed = 0;
    for (int i = 0; i < notes; ++i) {
        const double latency = oneNote(true, kKey);
        if (latency >= 0) {
            thru.push_back(latency);
        } else {
            ++thruMissed;
        }
    }
    for (int i = 0; i < notes; ++i) {
        const double latency = oneNote(false, kKey);
        if (latency >= 0) {
            sent.push_back(latency);
        } else {
            ++sentMissed;
        }
    }
    xtra->call("vnmShutDown", {});
    keyboard.close();
    end(jackd);
    unlink(jackdLog.c_str());

    const double target = 2.0 * period + platform::synth::SynthRenderer::kGridFrames;
    const int32_t ownOnset = ownOnsetFrames(std::getenv("QUILL_SOUNDFONT"), rate);
    std::printf(
        "JACK period %d frames at %.0f Hz (%.2f ms); target: two periods plus the "
        "synthesizer's block = %.0f frames (%.2f ms)\n",
        period, rate, period / rate * 1000, target, target / rate * 1000);
    std::printf(
        "key %d's own onset in the SoundFont: %d frames, taken off every figure below; "
        "they still hold the limiter's look-ahead, %d frames\n",
        kKey, ownOnset, platform::synth::PeakLimiter(rate).delayFrames());
    const bool thruMet =
        report("input -> thru -> synthesizer", thru, thruMissed, target, rate, ownOnset);
    const bool sentMet =
        report("qxSendMIDI -> synthesizer", sent, sentMissed, target, rate, ownOnset);
    std::fflush(stdout);
    _exit(thruMet && sentMet ? 0 : 1);
}
