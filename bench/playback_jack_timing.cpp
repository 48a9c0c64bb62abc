// Timing of playback through JACK: the dense generated song of playback_timing played into
// jack_midi_dump on a dummy server of our own. The spread of (frame time - due time) over all
// events shows how evenly the events land; the constant latency drops out of the spread.
//
//   playback_jack_timing [seconds]     (default 30; needs jackd and jack_midi_dump)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback_song.h"
#include "frame/engine_state.h"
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

int32_t playState() {
    frame::EngineLockGuard lock;
    return frame::engine().playState;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // A fixed name: the server registry hands the entry of a server that died to the next one
    // of the same name. Real-time scheduling (jackd's default), so the dummy driver keeps time.
    const std::string server = "quill-bench-jack";
    const std::string dumpPath = "/tmp/" + server + "-" + std::to_string(getpid()) + "-dump.txt";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string jackdLog = "/tmp/" + server + "-" + std::to_string(getpid()) + "-jackd.txt";
    const pid_t jackd =
        spawn({"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "128"}, jackdLog);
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
    const pid_t dump = spawn({"jack_midi_dump", "-a", "quill-bench-dump"}, dumpPath);
    for (int i = 0;
         i < 200 && !shell("timeout -k 1 5 jack_lsp 2>/dev/null | grep -q quill-bench-dump:input");
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    setenv("QUILL_MIDI", "jack", 1);
    setenv("QUILL_AUDIO", "null", 1);
    auto* app = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = app->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) return 1;
    const Value outputs = xtra->call("qxGetOutputList", {}).result;
    for (int32_t i = 1; i <= outputs.count(); ++i) {
        if (outputs.at(i).asString().find("quill-bench-dump") != std::string::npos) {
            xtra->call("qxSetOutput", {Value::integer(i)});
        }
    }

    constexpr int32_t kTracks = 16;
    const auto tracks =
        playback_bench::generateTracks(kTracks, 2000LL * seconds / kTracks, seconds * 960, 7);
    Value song = playback_bench::makeSong(*xtra, tracks);
    const std::vector<playback_bench::SongEvent> expected = playback_bench::inSendingOrder(tracks);

    const std::vector<double> dueMs = playback_bench::playFromStart(*xtra, song, expected);
    // No look at the transport while it plays: a thread of ordinary priority that holds
    // EngineLock and is preempted would hold the player up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * seconds + 300));
    while (playState() != frame::kIdle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xtra->call("vnmShutDown", {});
    end(dump);
    end(jackd);

    // The notes in the dump, in order, against the events in queue order.
    std::ifstream in(dumpPath);
    std::string line;
    std::vector<double> offsetMs;
    std::vector<double> framesMs;
    size_t index = 0;
    size_t mismatches = 0;
    while (std::getline(in, line) && index < expected.size()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream bytes(line.substr(colon + 1));
        int status = 0, data1 = 0, data2 = 0;
        bytes >> std::hex >> status >> data1 >> data2;
        if ((status & 0xE0) != 0x80) continue;
        const auto& e = expected[index];
        if (status != e.status || data1 != e.data1 || data2 != e.data2) {
            if (mismatches == 0) {
                std::printf(
                    "first difference at event %zu: got %02x %02x %02x, expected %02x %02x %02x\n",
                    index, status, data1, data2, e.status, e.data1, e.data2);
            }
            ++mismatches;
        }
        const double frameMs = std::stod(line.substr(0, colon)) / kSampleRate * 1000.0;
        framesMs.push_back(frameMs);
        offsetMs.push_back(frameMs - dueMs[index]);
        ++index;
    }
    // The dummy driver's frame clock may run at a slightly different rate from the monotonic
    // clock; the least-squares line takes that drift out before the spread is read.
    double meanX = 0, meanY = 0;
    for (size_t i = 0; i < index; ++i) {
        meanX += dueMs[i];
        meanY += offsetMs[i];
    }
    meanX /= std::max<size_t>(index, 1);
    meanY /= std::max<size_t>(index, 1);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < index; ++i) {
        sxy += (dueMs[i] - meanX) * (offsetMs[i] - meanY);
        sxx += (dueMs[i] - meanX) * (dueMs[i] - meanX);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0;
    std::vector<double> residual;
    for (size_t i = 0; i < index; ++i) {
        residual.push_back(offsetMs[i] - meanY - slope * (dueMs[i] - meanX));
    }
    const double rawSpread = percentile(offsetMs, 1.0) - percentile(offsetMs, 0.0);
    std::printf("events %zu in the dump %zu different %zu\n", expected.size(), index, mismatches);
    std::printf("frame - due: raw spread %.3f ms (p1..p99 %.3f ms); drift %.1f ppm\n", rawSpread,
                percentile(offsetMs, 0.99) - percentile(offsetMs, 0.01), slope * 1e6);
    std::printf("after drift: spread %.3f ms, p1..p99 %.3f ms, p50..p99 %.3f ms\n",
                percentile(residual, 1.0) - percentile(residual, 0.0),
                percentile(residual, 0.99) - percentile(residual, 0.01),
                percentile(residual, 0.99) - percentile(residual, 0.5));
    std::fflush(stdout);
    unlink(jackdLog.c_str());
    if (mismatches == 0 && index == expected.size()) {
        unlink(dumpPath.c_str());
    } else {
        std::printf("dump kept in %s\n", dumpPath.c_str());
    }
    _exit(0);
}
