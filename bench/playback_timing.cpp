// Timing of playback through the in-process MIDI backend: a dense generated song (16 tracks,
// about 2000 events a second for 30 seconds). Every send is recorded by the backend in
// microseconds; each event's due time follows from the time origin the engine recorded and the
// event's tick, through the engine's whole-millisecond schedule and through the song's tempo list
// exactly. Prints lateness against both (median, 99th percentile, maximum) and CPU time per
// second of the process and of the player thread, playing and idle. Fails (status 1) when an
// event is lost, added or different.
//
//   playback_timing [seconds] [poll]     (default 30 s; with "poll", the calling thread asks
//                                         qxGetTick every 5 ms while the song plays, as a
//                                         script showing the position would)
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/playback_song.h"
#include "bench/timing_statistics.h"
#include "engine/engine.h"
#include "host/linked_xtra.h"
#include "platform/midi/virtual/virtual_midi.h"
#include "timebase/tempo_map.h"

namespace {

using host::Value;
namespace vm = platform::midi::virtual_midi;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the thread named name (utime + stime from /proc).
double threadCpuSeconds(const std::string& name) {
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        const size_t close = stat.rfind(')');
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < stat.size()) {
            const size_t space = stat.find(' ', at);
            fields.push_back(stat.substr(at, space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        // Fields after the name: state is 0, utime 11, stime 12.
        if (fields.size() > 12) {
            total += (std::stod(fields[11]) + std::stod(fields[12])) /
                     static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    closedir(tasks);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const bool poll = argc > 2 && std::string(argv[2]) == "poll";
    setenv("QUILL_MIDI", "virtual", 1);
    if (getenv("QUILL_AUDIO") == nullptr) setenv("QUILL_AUDIO", "null", 1);
    const platform::midi::Endpoint destination = vm::createDestination("Timing Out");
    auto* hostApp = new host::Host;  // never deleted: the Xtra's own instance ends the process
    std::string error;
    host::Xtra* xtra = hostApp->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) {
        std::fprintf(stderr, "loading the sequencer: %s\n", error.c_str());
        return 1;
    }
    xtra->call("qxSetOutput", {Value::integer(2)});

    constexpr int32_t kTracks = 16;
    const int32_t lengthTicks = seconds * 960;  // 120 bpm
    const int64_t perTrack = 2000LL * seconds / kTracks;
    const auto tracks = playback_bench::generateTracks(kTracks, perTrack, lengthTicks, 7);
    Value song = playback_bench::makeSong(*xtra, tracks);

    // The order the queue sends in: by time, ties in track order.
    const std::vector<playback_bench::SongEvent> expected = playback_bench::inSendingOrder(tracks);

    // Idle first, so no playback is still winding down.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idleProcess0 = processCpuSeconds();
    const double idlePlayer0 = threadCpuSeconds("quill-player");
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double idleWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    const double idleProcess = processCpuSeconds() - idleProcess0;
    const double idlePlayer = threadCpuSeconds("quill-player") - idlePlayer0;

    vm::clearReceived(destination);
    const double playProcess0 = processCpuSeconds();
    const double playPlayer0 = threadCpuSeconds("quill-player");
    const auto playStart = std::chrono::steady_clock::now();
    const playback_bench::DueTimes due = playback_bench::playFromStart(*xtra, song, expected);
    // Otherwise no look at the transport while it plays: a thread of ordinary priority that
    // holds EngineLock and is preempted holds the player up.
    const auto playEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 * seconds);
    while (poll && std::chrono::steady_clock::now() < playEnd) {
        xtra->call("qxGetTick", {song});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_until(playEnd + std::chrono::milliseconds(300));
    playback_bench::waitUntilIdle();
    const double playWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart).count();
    const double playProcess = processCpuSeconds() - playProcess0;
    const double playPlayer = threadCpuSeconds("quill-player") - playPlayer0;

    std::vector<double> lateMs;       // against the engine's schedule
    std::vector<double> lateExactMs;  // against the song's exact times
    size_t index = 0;
    size_t mismatches = 0;
    for (const vm::ReceivedMessage& m : vm::received(destination)) {
        if (m.bytes.empty() || (m.bytes[0] & 0xE0) != 0x80) continue;  // notes only
        if (index >= expected.size()) {
            ++mismatches;
            continue;
        }
        const auto& e = expected[index];
        if (m.bytes.size() != 3 || m.bytes[0] != e.status || m.bytes[1] != e.data1 ||
            m.bytes[2] != e.data2) {
            ++mismatches;
        }
        const double sentMs = static_cast<double>(m.timeUs) / 1000.0;
        lateMs.push_back(sentMs - due.engineMs[index]);
        lateExactMs.push_back(sentMs - due.exactMs[index]);
        ++index;
    }
    std::printf("events %zu received %zu out of order or different %zu\n", expected.size(), index,
                mismatches);
    const auto printLateness = [](const char* against, const std::vector<double>& late) {
        const timing_statistics::Spread s(late);
        std::printf("lateness ms against %s: min %.3f median %.3f p99 %.3f max %.3f\n", against,
                    s.min, s.median, s.p99, s.max);
        const auto over = [&](double ms) {
            return std::count_if(late.begin(), late.end(), [ms](double l) { return l > ms; });
        };
        std::printf("  events later than 0.5 ms: %td, than 1 ms: %td, than 3 ms: %td\n", over(0.5),
                    over(1.0), over(3.0));
    };
    printLateness("the engine's schedule", lateMs);
    printLateness("the exact times", lateExactMs);
    std::printf("cpu playing (%.1f s): process %.2f%%, player thread %.2f%% of one core\n",
                playWall, 100.0 * playProcess / playWall, 100.0 * playPlayer / playWall);
    std::printf("cpu idle (%.1f s): process %.2f%%, player thread %.2f%% of one core\n", idleWall,
                100.0 * idleProcess / idleWall, 100.0 * idlePlayer / idleWall);
    const bool whole = index == expected.size() && mismatches == 0;
    if (!whole) std::printf("FAILED: events lost or different\n");
    std::fflush(stdout);
    _exit(whole ? 0 : 1);
}
