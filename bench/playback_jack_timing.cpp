// Timing of playback through JACK: the dense generated song of playback_timing played into a
// recording peer on a dummy server of our own. The peer is a JACK client of its own whose process
// callback keeps each message with its frame in memory made beforehand, so the peer itself loses
// nothing however busy the machine is. The spread of (frame time - due time) over all events
// shows how evenly the events land, against the engine's whole-millisecond schedule and against
// the song's exact times; the constant latency drops out of the spread. Fails (status 1) when an
// event is lost, added or different.
//
// The server runs synchronously (-S) by default: each cycle waits until every client has
// finished it, so a client that its machine runs late delays the cycle instead of losing its
// output. Asynchronously (JACK2's default, "async"), the server starts the next cycle without
// a late client, and what that client wrote in the cycle it missed may never reach the peer; on
// a loaded machine whose kernel preempts no kernel code, a real-time thread can wait several
// periods for its processor. Either way the cycles the server reported as not finished are
// printed with the client each one waited for. A cycle that ends late synchronously holds the
// dummy driver's frame clock back by what it overran, so the spread then holds the overruns too.
//
//   playback_jack_timing [seconds] [async]     (default 30 s, synchronous; needs jackd)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback_song.h"
#include "bench/timing_statistics.h"
#include "engine/engine.h"
#include "host/linked_xtra.h"
#include "timebase/tempo_map.h"

namespace {

using host::Value;

constexpr double kSampleRate = 48000.0;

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

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct Arrival {
    jack_nframes_t frame;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// The destination: what reaches its input port, with the frame it arrives at.
class RecordingPeer {
  public:
    explicit RecordingPeer(size_t capacity) : arrivals_(capacity) {}
    ~RecordingPeer() {
        if (client_) jack_client_close(client_);
    }
    RecordingPeer(const RecordingPeer&) = delete;
    RecordingPeer& operator=(const RecordingPeer&) = delete;

    bool open(const char* name) {
        jack_status_t status{};
        client_ = jack_client_open(name, JackNoStartServer, &status);
        if (!client_) return false;
        port_ = jack_port_register(client_, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &RecordingPeer::process, this);
        jack_set_xrun_callback(client_, &RecordingPeer::xrun, this);
        return port_ && jack_activate(client_) == 0;
    }
    void close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    // Messages that did not fit the memory made for them.
    size_t overflow() const { return overflow_.load(std::memory_order_acquire); }
    const Arrival& at(size_t i) const { return arrivals_[i]; }
    // Cycles the server reported as not finished in time by some client.
    size_t xruns() const { return xruns_.load(std::memory_order_acquire); }

  private:
    static int xrun(void* arg) {
        static_cast<RecordingPeer*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<RecordingPeer*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        const uint32_t events = jack_midi_get_event_count(buffer);
        size_t n = self->count_.load(std::memory_order_relaxed);
        for (uint32_t e = 0; e < events; ++e) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, e) != 0 || event.size == 0) continue;
            if (n == self->arrivals_.size()) {
                self->overflow_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            self->arrivals_[n++] = {start + event.time, event.buffer[0],
                                    event.size > 1 ? event.buffer[1] : uint8_t{0},
                                    event.size > 2 ? event.buffer[2] : uint8_t{0}};
        }
        self->count_.store(n, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<Arrival> arrivals_;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> overflow_{0};
    std::atomic<size_t> xruns_{0};
};

// Events land evenly: the spread of (arrival - due) between its 1st and 99th percentiles, the
// frame clock's drift taken out, at most this.
constexpr double kTargetInnerSpreadMs = 1.0;

// The spread of (arrival - due) over the events with the drift of the dummy driver's frame clock
// against the monotonic clock taken out (least squares): the frame clock and the monotonic clock
// start at unrelated origins, so the offsets as measured say nothing the residuals do not.
void printSpread(const char* against, const std::vector<double>& arrivalMs,
                 const std::vector<double>& dueMs) {
    namespace ts = timing_statistics;
    const std::vector<double> offsetMs = ts::differences(arrivalMs, dueMs);
    const ts::Line drift = ts::fitLine(dueMs, offsetMs);
    const std::vector<double> residuals = ts::residuals(dueMs, offsetMs, drift);
    std::printf("frame - due (%s): drift %.1f ppm\n", against, drift.slope * 1e6);
    ts::printSpread("  after drift", residuals);
    const double inner = ts::Spread(residuals).inner();
    std::printf("  target: p1..p99 spread <= %.1f ms: %.3f ms, %s\n", kTargetInnerSpreadMs, inner,
                inner <= kTargetInnerSpreadMs ? "met" : "not met");
}

// What the server's log says of cycles that were not done in time. Asynchronously: each client
// that had not finished a cycle when the next began, and its state then (Triggered: woken but not
// yet running). Synchronously: each cycle the driver itself ended late, having waited for the
// clients, and by how much.
void printLateCycles(const std::string& logPath) {
    std::map<std::string, size_t> lateClients;
    size_t lateCycles = 0;
    long longestUs = 0;
    FILE* log = std::fopen(logPath.c_str(), "r");
    if (log == nullptr) return;
    char line[512];
    constexpr const char* kClient = "client = ";
    constexpr const char* kDriverLate = "Process XRun = ";
    while (std::fgets(line, sizeof line, log) != nullptr) {
        if (const char* at = std::strstr(line, kDriverLate); at != nullptr) {
            ++lateCycles;
            longestUs =
                std::max(longestUs, std::strtol(at + std::strlen(kDriverLate), nullptr, 10));
            continue;
        }
        // "client = NAME was not finished, state = STATE"
        const char* at = std::strstr(line, kClient);
        const char* notFinished = std::strstr(line, " was not finished");
        if (at == nullptr || notFinished == nullptr || notFinished < at) continue;
        std::string what(at + std::strlen(kClient), notFinished);
        if (const char* state = std::strstr(notFinished, "state = "); state != nullptr) {
            std::string name(state + std::strlen("state = "));
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            what += " (" + name + ")";
        }
        ++lateClients[what];
    }
    std::fclose(log);
    if (lateCycles > 0)
        std::printf("server: %zu cycles ended late, the latest by %.3f ms\n", lateCycles,
                    static_cast<double>(longestUs) / 1000.0);
    for (const auto& [what, count] : lateClients)
        std::printf("server: %zu cycles not finished by %s\n", count, what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const bool async = argc > 2 && std::strcmp(argv[2], "async") == 0;
    // A fixed name: the server registry hands the entry of a server that died to the next one
    // of the same name. Real-time scheduling (jackd's default), so the dummy driver keeps time.
    const std::string server = "quill-bench-jack";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string jackdLog = "/tmp/" + server + "-" + std::to_string(getpid()) + "-jackd.txt";
    std::vector<std::string> command{"jackd", "-n", server};
    if (!async) command.push_back("-S");
    for (const char* a : {"-d", "dummy", "-r", "48000", "-p", "128"})
        command.push_back(a);
    const pid_t jackd = spawn(command, jackdLog);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        up = shell("timeout -k 1 5 jack_lsp >/dev/null 2>&1");
    }
    if (!up) {
        std::fprintf(stderr, "no JACK server\n");
        end(jackd);
        return 1;
    }
    constexpr int32_t kTracks = 16;
    const auto tracks =
        playback_bench::generateTracks(kTracks, 2000LL * seconds / kTracks, seconds * 960, 7);
    const std::vector<playback_bench::SongEvent> expected = playback_bench::inSendingOrder(tracks);
    // Room for every message the engine sends: the notes, and what comes before and after them.
    RecordingPeer peer(expected.size() + 4096);
    if (!peer.open("quill-bench-peer")) {
        std::fprintf(stderr, "the recording peer did not start\n");
        end(jackd);
        return 1;
    }

    setenv("QUILL_MIDI", "jack", 1);
    setenv("QUILL_AUDIO", "null", 1);
    auto* app = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = app->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) return 1;
    const Value outputs = xtra->call("qxGetOutputList", {}).result;
    bool selected = false;
    for (int32_t i = 1; i <= outputs.count(); ++i) {
        if (outputs.at(i).asString().find("quill-bench-peer") != std::string::npos) {
            xtra->call("qxSetOutput", {Value::integer(i)});
            selected = true;
        }
    }
    if (!selected) {
        std::fprintf(stderr, "the peer is not among the outputs: %s\n", outputs.literal().c_str());
        end(jackd);
        _exit(1);
    }

    Value song = playback_bench::makeSong(*xtra, tracks);
    const playback_bench::DueTimes due = playback_bench::playFromStart(*xtra, song, expected);
    playback_bench::waitForTheEnd(seconds, 500);
    xtra->call("vnmShutDown", {});
    peer.close();
    end(jackd);

    // The notes at the peer, in order, against the events in queue order. A note that is not
    // the next one expected is looked for a little further on: the ones passed over were lost.
    constexpr size_t kLookAhead = 512;
    const auto matches = [](const Arrival& a, const playback_bench::SongEvent& e) {
        return a.status == e.status && a.data1 == e.data1 && a.data2 == e.data2;
    };
    std::vector<double> arrivalMs;
    std::vector<double> engineDueMs;
    std::vector<double> exactDueMs;
    size_t index = 0;
    size_t lost = 0;
    size_t unexpected = 0;
    for (size_t i = 0; i < peer.count(); ++i) {
        const Arrival& a = peer.at(i);
        if ((a.status & 0xE0) != 0x80) continue;
        size_t found = index;
        while (found < expected.size() && found < index + kLookAhead &&
               !matches(a, expected[found]))
            ++found;
        if (found == expected.size() || found == index + kLookAhead) {
            ++unexpected;  // a note the song does not have here
            continue;
        }
        if (found > index && lost == 0)
            std::printf("first loss at event %zu of %zu\n", index, expected.size());
        lost += found - index;
        arrivalMs.push_back(a.frame / kSampleRate * 1000.0);
        engineDueMs.push_back(due.engineMs[found]);
        exactDueMs.push_back(due.exactMs[found]);
        index = found + 1;
    }
    lost += expected.size() - index;
    std::printf(
        "events %zu at the peer %zu lost %zu unexpected %zu (peer overflow %zu); server %s, "
        "xruns %zu\n",
        expected.size(), arrivalMs.size(), lost, unexpected, peer.overflow(),
        async ? "asynchronous" : "synchronous", peer.xruns());
    printLateCycles(jackdLog);
    unlink(jackdLog.c_str());
    printSpread("engine schedule", arrivalMs, engineDueMs);
    printSpread("exact times", arrivalMs, exactDueMs);
    const bool whole = lost == 0 && unexpected == 0 && peer.overflow() == 0;
    if (!whole) std::printf("FAILED: %zu events lost, %zu unexpected\n", lost, unexpected);
    std::fflush(stdout);
    _exit(whole ? 0 : 1);
}
