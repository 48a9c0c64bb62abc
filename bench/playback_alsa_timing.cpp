// Timing of playback through the ALSA sequencer: the dense generated song of playback_timing
// played into a recorder client of this program, which stamps each arrival with CLOCK_MONOTONIC
// on a thread of its own. The spread of (arrival - due) over all events shows how evenly the
// events land; the constant latency drops out. Due times are read two ways: the engine's own
// whole-millisecond schedule, and the exact times of the tempo map (fractional milliseconds).
//
//   playback_alsa_timing [seconds]     (default 30; needs /dev/snd/seq, see scripts/alsa-vm.sh)
#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback_song.h"
#include "bench/timing_statistics.h"
#include "engine/engine.h"
#include "host/linked_xtra.h"

namespace {

using host::Value;

struct Arrival {
    double ms;
    int status;
    int data1;
    int data2;
};

double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A sequencer client with one writable port; every note that reaches it is stamped on arrival.
class Recorder {
  public:
    bool open() {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return false;
        snd_seq_set_client_name(seq_, "quill-bench-recorder");
        // A large input pool: the sequencer clears a client's whole input when it overflows.
        snd_seq_set_client_pool_input(seq_, 2000);
        if (snd_seq_create_simple_port(seq_, "in",
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_APPLICATION) < 0) {
            return false;
        }
        arrivals_.reserve(1 << 20);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    std::vector<Arrival> stop() {
        quit_.store(true);
        if (thread_.joinable()) thread_.join();
        if (seq_) snd_seq_close(seq_);
        seq_ = nullptr;
        return arrivals_;
    }
    long overruns() const { return overruns_; }

  private:
    void run() {
        std::vector<pollfd> descriptors(
            static_cast<size_t>(std::max(1, snd_seq_poll_descriptors_count(seq_, POLLIN))));
        snd_seq_poll_descriptors(seq_, descriptors.data(),
                                 static_cast<unsigned int>(descriptors.size()), POLLIN);
        while (!quit_.load()) {
            if (poll(descriptors.data(), descriptors.size(), 50) <= 0) continue;
            const double now = monotonicMs();
            snd_seq_event_t* event = nullptr;
            for (;;) {
                const int status = snd_seq_event_input(seq_, &event);
                if (status == -ENOSPC) {
                    ++overruns_;
                    continue;
                }
                if (status < 0 || !event) break;
                if (event->type == SND_SEQ_EVENT_NOTEON || event->type == SND_SEQ_EVENT_NOTEOFF) {
                    const int kind = event->type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80;
                    arrivals_.push_back({now, kind | event->data.note.channel,
                                         event->data.note.note, event->data.note.velocity});
                }
            }
        }
    }

    snd_seq_t* seq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::vector<Arrival> arrivals_;
    long overruns_ = 0;
};

// (arrival - due) with its mean, the constant latency, taken out: the spread of landing times.
void report(const char* against, const std::vector<double>& arrivalMs,
            const std::vector<double>& dueMs) {
    namespace ts = timing_statistics;
    std::vector<double> offset = ts::differences(arrivalMs, dueMs);
    const double latency = ts::mean(offset);
    std::vector<double> magnitude;
    for (double& o : offset) {
        o -= latency;
        magnitude.push_back(o < 0 ? -o : o);
    }
    std::printf("against %s: latency %.3f ms, p99 |residual| %.3f ms\n", against, latency,
                ts::percentile(magnitude, 0.99));
    ts::printSpread("  arrival - due - latency", offset);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (access("/dev/snd/seq", F_OK) != 0) {
        std::fprintf(stderr, "no ALSA sequencer here (/dev/snd/seq); scripts/alsa-vm.sh has one\n");
        return 1;
    }
    Recorder recorder;
    if (!recorder.open()) {
        std::fprintf(stderr, "could not open a sequencer client\n");
        return 1;
    }

    setenv("QUILL_MIDI", "alsa", 1);
    setenv("QUILL_AUDIO", "null", 1);
    auto* app = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = app->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) return 1;
    const Value outputs = xtra->call("qxGetOutputList", {}).result;
    bool selected = false;
    for (int32_t i = 1; i <= outputs.count(); ++i) {
        if (outputs.at(i).asString() == "quill-bench-recorder:in") {
            xtra->call("qxSetOutput", {Value::integer(i)});
            selected = true;
        }
    }
    if (!selected) {
        std::fprintf(stderr, "the recorder is not an output: %s\n", outputs.literal().c_str());
        return 1;
    }

    constexpr int32_t kTracks = 16;
    const auto tracks =
        playback_bench::generateTracks(kTracks, 2000LL * seconds / kTracks, seconds * 960, 7);
    Value song = playback_bench::makeSong(*xtra, tracks);
    const std::vector<playback_bench::SongEvent> expected = playback_bench::inSendingOrder(tracks);

    const playback_bench::DueTimes due = playback_bench::playFromStart(*xtra, song, expected);
    playback_bench::waitForTheEnd(seconds, 500);
    const std::vector<Arrival> arrivals = recorder.stop();
    xtra->call("vnmShutDown", {});

    // The notes as they arrived, against the events in queue order.
    std::vector<double> arrivalMs;
    std::vector<double> scheduleMs;
    std::vector<double> exactMs;
    size_t mismatches = 0;
    for (size_t i = 0; i < arrivals.size() && i < expected.size(); ++i) {
        const Arrival& a = arrivals[i];
        const auto& e = expected[i];
        if (a.status != e.status || a.data1 != e.data1 || a.data2 != e.data2) {
            if (mismatches == 0) {
                std::printf(
                    "first difference at event %zu: got %02x %02x %02x, expected %02x %02x %02x\n",
                    i, a.status, a.data1, a.data2, e.status, e.data1, e.data2);
            }
            ++mismatches;
        }
        arrivalMs.push_back(a.ms);
        scheduleMs.push_back(due.engineMs[i]);
        exactMs.push_back(due.exactMs[i]);
    }
    std::printf("events %zu arrived %zu different %zu overruns %ld\n", expected.size(),
                arrivals.size(), mismatches, recorder.overruns());
    double gridMin = 0, gridMax = 0;  // where the whole-millisecond schedule puts the events
    for (size_t i = 0; i < scheduleMs.size(); ++i) {
        const double d = scheduleMs[i] - exactMs[i];
        gridMin = i == 0 ? d : std::min(gridMin, d);
        gridMax = i == 0 ? d : std::max(gridMax, d);
    }
    std::printf("schedule - exact: %.3f .. %.3f ms\n", gridMin, gridMax);
    report("the engine's schedule (whole ms)", arrivalMs, scheduleMs);
    report("the tempo map's exact times", arrivalMs, exactMs);
    std::fflush(stdout);
    const bool whole = mismatches == 0 && arrivals.size() == expected.size();
    if (!whole) std::printf("FAILED: events were lost or changed on the way\n");
    std::fflush(stdout);
    _exit(whole ? 0 : 1);
}
