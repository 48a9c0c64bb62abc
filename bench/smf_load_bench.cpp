// Loading a large MIDI file with qxOpenSMF through the host's services, against the floor: the
// same bytes parsed by a minimal loop into a flat array. Prints both times, their ratio and the
// peak heap memory per loaded event. A third figure, the same number of five-integer event lists
// made through the host's value and list services with the fewest calls, shows what any reader
// that keeps a song as host lists pays before it reads a byte. Last, the load beside libsmf's
// smf_load of the same file, alternated in one run: medians with their spreads and the ratio.
//
//   smf_load_bench [--events=N] [--rounds=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <smf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "bench/smf_generator.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "song/midi_constants.h"

// Heap accounting: every C++ allocation of the process, the host's values included.
namespace {
std::atomic<int64_t> heapNow{0};
std::atomic<int64_t> heapPeak{0};
// Counting costs time of its own, so it is on only while memory is measured.
std::atomic<bool> countHeap{false};

// alignment 0: malloc's own.
void* countedAlloc(size_t size, size_t alignment = 0) {
    if (size == 0) size = 1;
    void* p = alignment == 0
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    if (!countHeap.load(std::memory_order_relaxed)) return p;
    const int64_t now = heapNow.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void countedFree(void* p) {
    if (p == nullptr) return;
    if (countHeap.load(std::memory_order_relaxed))
        heapNow.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) {
    return countedAlloc(size);
}
void* operator new[](size_t size) {
    return countedAlloc(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    countedFree(p);
}
// The body pool's huge-page slabs come aligned.
void* operator new(size_t size, std::align_val_t alignment) {
    return countedAlloc(size, static_cast<size_t>(alignment));
}
void operator delete(void* p, std::align_val_t) noexcept {
    countedFree(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    countedFree(p);
}

namespace {

using host::Value;

struct Setup {
    std::string path;
    smfgen::Generated file;
    host::Xtra* xtra = nullptr;
    Value song;
    double bestLoadSeconds = 1e30;
    double bestFloorSeconds = 1e30;
    double bestHostListSeconds = 1e30;
    host::Host* host = nullptr;
    int64_t floorEvents = 0;
};

Setup& setup() {
    static Setup s;
    return s;
}

// The floor: what any reader must do at least, with none of the host's values.
struct FlatEvent {
    int32_t tick;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

int64_t parseFlat(const std::vector<uint8_t>& bytes, std::vector<FlatEvent>& out) {
    out.clear();
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    auto be32 = [](const uint8_t* q) {
        return static_cast<uint32_t>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3];
    };
    if (end - p < 14 || std::memcmp(p, "MThd", 4) != 0) return -1;
    const int64_t division = p[12] << 8 | p[13];
    p += 8 + be32(p + 4);
    uint8_t running = 0;
    while (end - p >= 8 && std::memcmp(p, "MTrk", 4) == 0) {
        const uint8_t* chunkEnd = std::min(end, p + 8 + be32(p + 4));
        p += 8;
        uint32_t tick = 0;
        while (p < chunkEnd) {
            uint32_t delta = 0;
            while (p < chunkEnd && (*p & 0x80) != 0)
                delta = delta << 7 | (*p++ & 0x7F);
            if (p >= chunkEnd) break;
            delta = delta << 7 | *p++;
            tick += delta;
            if (p >= chunkEnd) break;
            uint8_t status = *p;
            if (status >= 0x80) {
                ++p;
            } else {
                status = running;
            }
            if (status == 0xFF || status == 0xF0 || status == 0xF7) {
                if (status == 0xFF) ++p;
                uint32_t length = 0;
                while (p < chunkEnd && (*p & 0x80) != 0)
                    length = length << 7 | (*p++ & 0x7F);
                if (p < chunkEnd) length = length << 7 | *p++;
                p += std::min<size_t>(length, static_cast<size_t>(chunkEnd - p));
                continue;
            }
            running = status;
            const int kind = status >> 4;
            const int dataBytes = (kind == 0xC || kind == 0xD) ? 1 : 2;
            if (chunkEnd - p < dataBytes) break;
            const uint8_t data1 = p[0];
            const uint8_t data2 = dataBytes == 2 ? p[1] : 0;
            p += dataBytes;
            const int32_t songTick =
                static_cast<int32_t>(int64_t{tick} * song::kTicksPerQuarter / division);
            out.push_back({songTick, status, data1, data2});
        }
        p = chunkEnd;
    }
    return static_cast<int64_t>(out.size());
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fseek(file, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(std::max(0L, std::ftell(file))));
        std::fseek(file, 0, SEEK_SET);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
    }
    return bytes;
}

int64_t residentPeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return 0;
}

int64_t residentNowKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return 0;
}

void resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

int32_t load() {
    Setup& s = setup();
    const host::CallResult r = s.xtra->call("qxOpenSMF", {s.song, Value::string(s.path)});
    return r.result.asInt();
}

void BM_LoadWithQxOpenSMF(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        // A fresh song each time: freeing the last load's song is not part of reading a file.
        state.PauseTiming();
        s.song = Value();
        s.song = s.xtra->newObject({Value::integer(0)}).result;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = load();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.bestLoadSeconds = std::min(s.bestLoadSeconds, seconds);
        if (result != 0) state.SkipWithError("qxOpenSMF did not return 0");
    }
    state.counters["events"] = static_cast<double>(s.file.storedEvents);
}

void BM_FloorFlatParse(benchmark::State& state) {
    Setup& s = setup();
    std::vector<FlatEvent> events;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The load reads the file too, so the floor does.
        const std::vector<uint8_t> bytes = readWholeFile(s.path);
        s.floorEvents = parseFlat(bytes, events);
        benchmark::DoNotOptimize(events.data());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.bestFloorSeconds = std::min(s.bestFloorSeconds, seconds);
    }
    state.counters["events"] = static_cast<double>(s.floorEvents);
}

void BM_HostListsOnly(benchmark::State& state) {
    Setup& s = setup();
    moa::ValueService* values = s.host->valueService();
    moa::ListService* lists = s.host->listService();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        moa::LingoValue all{0};
        lists->NewList(&all);
        for (int64_t e = 0; e < s.file.storedEvents; ++e) {
            moa::LingoValue event{0};
            lists->NewList(&event);
            for (const int32_t index : {5, 1, 2, 3, 4}) {
                moa::LingoValue number{0};
                values->IntToValue(index, &number);
                lists->ListSetAt(&event, index, &number);
                values->ReleaseValue(&number);
            }
            lists->ListAppend(&all, &event);
            values->ReleaseValue(&event);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.bestHostListSeconds = std::min(s.bestHostListSeconds, seconds);
        values->ReleaseValue(&all);
    }
}

// libsmf's loads run in processes of their own, each forked for one load from a small process
// started before this one has grown: libsmf frees a track's events one by one from the front of
// an array, which takes many times longer than the load, so each load's process ends without
// freeing; and a fork of this process would have its next load pay for copied pages.
struct PeerProcess {
    int request = -1;  // one byte asks for a load
    int answer = -1;   // two doubles come back: the seconds (negative on failure) and the events
};

// One smf_load of the file in this process: the seconds (negative on failure) and the events.
// The song is never freed (see PeerProcess).
void libsmfLoadHere(const std::string& path, double reply[2]) {
    const auto start = std::chrono::steady_clock::now();
    smf_t* smf = smf_load(path.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reply[0] = -1;
    reply[1] = 0;
    if (smf == nullptr) return;
    reply[0] = seconds;
    for (int t = 1; t <= smf->number_of_tracks; ++t)
        reply[1] += smf_get_track_by_number(smf, t)->number_of_events;
}

PeerProcess startPeer(const std::string& path) {
    int requests[2];
    int answers[2];
    PeerProcess peer;
    if (pipe(requests) != 0 || pipe(answers) != 0) return peer;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(requests[1]);
        close(answers[0]);
        char byte = 0;
        while (read(requests[0], &byte, 1) == 1) {
            const pid_t loader = fork();
            if (loader == 0) {
                double reply[2];
                libsmfLoadHere(path, reply);
                _exit(write(answers[1], reply, sizeof reply) == sizeof reply ? 0 : 1);
            }
            int status = 0;
            if (loader > 0) waitpid(loader, &status, 0);
        }
        _exit(0);
    }
    close(requests[0]);
    close(answers[1]);
    if (pid < 0) return peer;
    peer.request = requests[1];
    peer.answer = answers[0];
    return peer;
}

PeerProcess& peer() {
    static PeerProcess p;
    return p;
}

// One libsmf load of the file, as its users read one: the whole file into its event lists.
double libsmfLoadSeconds(int64_t* events) {
    *events = 0;
    const char byte = 1;
    double reply[2] = {-1, 0};
    if (write(peer().request, &byte, 1) != 1 ||
        read(peer().answer, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply))
        return -1;
    *events = static_cast<int64_t>(reply[1]);
    return reply[0];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// qxOpenSMF and libsmf alternated, so that both meet the same machine.
void compareWithLibsmf(int rounds) {
    Setup& s = setup();
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    int64_t libsmfEvents = 0;
    for (int round = 0; round < rounds; ++round) {
        s.song = Value();
        s.song = s.xtra->newObject({Value::integer(0)}).result;
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = load();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peer = libsmfLoadSeconds(&libsmfEvents);
        if (result != 0 || peer < 0) {
            std::printf("libsmf comparison: a load failed (qxOpenSMF %d)\n", result);
            return;
        }
        ours.push_back(seconds);
        theirs.push_back(peer);
        ratios.push_back(seconds / peer);
    }
    const auto spread = [](std::vector<double> v, double scale) {
        std::sort(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.2f-%.2f", v.front() * scale, v.back() * scale);
        return std::string(text);
    };
    const double ratio = median(ratios);
    std::printf(
        "\nbeside libsmf, %d rounds alternated (median, min-max):\n"
        "  qxOpenSMF %.1f ms (%s; in this process, on the memory the last load freed)\n"
        "  libsmf smf_load %.1f ms (%s, %lld events; each in a fresh process, on new memory)\n"
        "  ratio qxOpenSMF / libsmf: %.2f (%s; target <= 0.5: %s, the peer paying for new "
        "pages)\n",
        rounds, median(ours) * 1e3, spread(ours, 1e3).c_str(), median(theirs) * 1e3,
        spread(theirs, 1e3).c_str(), static_cast<long long>(libsmfEvents), ratio,
        spread(ratios, 1).c_str(), ratio <= 0.5 ? "met" : "not met");
}

// One load in a process of its own, whose heap nothing has grown before: the program runs
// itself with --fresh=ours or --fresh=libsmf and the file, and reads back the seconds it took.
double freshLoadSeconds(const char* which, const std::string& path) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    const std::string command =
        std::string("'") + self + "' --fresh=" + which + " '" + path + "' 2>/dev/null";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
    return pclose(child) == 0 ? seconds : -1;
}

// The same comparison, each load in a fresh process, alternated.
void compareFreshLoads(int rounds) {
    const Setup& s = setup();
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double mine = freshLoadSeconds("ours", s.path);
        const double peer = freshLoadSeconds("libsmf", s.path);
        if (mine < 0 || peer <= 0) {
            std::printf("fresh-process comparison: a load failed\n");
            return;
        }
        ours.push_back(mine);
        theirs.push_back(peer);
        ratios.push_back(mine / peer);
    }
    const auto range = [](std::vector<double> v, double scale) {
        std::sort(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.2f-%.2f", v.front() * scale, v.back() * scale);
        return std::string(text);
    };
    const double ratio = median(ratios);
    std::printf(
        "\neach load in a fresh process, %d rounds alternated (median, min-max):\n"
        "  qxOpenSMF %.1f ms (%s), libsmf smf_load %.1f ms (%s)\n"
        "  ratio qxOpenSMF / libsmf: %.2f (%s; target <= 0.5: %s)\n",
        rounds, median(ours) * 1e3, range(ours, 1e3).c_str(), median(theirs) * 1e3,
        range(theirs, 1e3).c_str(), ratio, range(ratios, 1).c_str(),
        ratio <= 0.5 ? "met" : "not met");
}

// The child of freshLoadSeconds: loads the file once and prints the seconds.
int runFreshLoad(const std::string& which, const std::string& path) {
    Setup& s = setup();
    s.path = path;
    if (which == "libsmf") {
        double reply[2];
        libsmfLoadHere(path, reply);
        if (reply[0] < 0) return 1;
        std::printf("%.9f\n", reply[0]);
        std::fflush(stdout);
        _exit(0);
    }
    auto* hostApp = new host::Host;
    s.host = hostApp;
    std::string error;
    s.xtra = hostApp->loadLinked(host::linkedEntryPoints(), &error);
    if (s.xtra == nullptr) return 1;
    s.song = s.xtra->newObject({Value::integer(0)}).result;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0) return 1;
    std::printf("%.9f\n", seconds);
    std::fflush(stdout);
    _exit(0);  // as the parent: the host's teardown would end the process anyway
}

BENCHMARK(BM_LoadWithQxOpenSMF)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FloorFlatParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HostListsOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    smfgen::Options options;
    int rounds = 7;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fresh=", 8) == 0 && i + 1 < argc)
            return runFreshLoad(argv[i] + 8, argv[i + 1]);
    }
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--events=", 9) == 0) {
            options.events = std::atoll(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(0, std::atoi(argv[i] + 9));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());

    Setup& s = setup();
    s.file = smfgen::generate(options);
    s.path = "/tmp/quill-smf-bench-" + std::to_string(getpid()) + ".mid";
    if (!smfgen::writeFile(s.path, s.file.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", s.path.c_str());
        return 1;
    }
    if (rounds > 0) peer() = startPeer(s.path);
    // One host for the whole run: destroying the sequencer's own instance ends the process.
    auto* hostApp = new host::Host;
    s.host = hostApp;
    std::string error;
    s.xtra = hostApp->loadLinked(host::linkedEntryPoints(), &error);
    if (s.xtra == nullptr) {
        std::fprintf(stderr, "cannot load the sequencer: %s\n", error.c_str());
        return 1;
    }
    s.song = s.xtra->newObject({Value::integer(0)}).result;

    // Memory of the first load, before anything else has grown the heap.
    countHeap.store(true);
    const int64_t heapBefore = heapNow.load();
    heapPeak.store(heapBefore);
    resetResidentPeak();
    const int64_t residentBefore = residentNowKb();
    const int32_t result = load();
    const int64_t heapPeakDelta = heapPeak.load() - heapBefore;
    const int64_t heapKept = heapNow.load() - heapBefore;
    countHeap.store(false);
    const int64_t residentPeakDelta = (residentPeakKb() - residentBefore) * 1024;
    const int32_t lastEvent =
        s.xtra->call("qxGetLastEvent", {s.song, Value::symbol("ticks")}).result.asInt();

    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double events = static_cast<double>(s.file.storedEvents);
    std::printf(
        "\nfile: %zu bytes, %lld stored events (%lld in the file), qxOpenSMF result %d, "
        "last event %d (expected %u)\n",
        s.file.bytes.size(), static_cast<long long>(s.file.storedEvents),
        static_cast<long long>(s.file.fileEvents), result, lastEvent, s.file.lastChannelTick);
    std::printf("load (qxOpenSMF, best): %.1f ms\n", s.bestLoadSeconds * 1e3);
    std::printf("floor (read + flat parse, best): %.1f ms, %lld events\n", s.bestFloorSeconds * 1e3,
                static_cast<long long>(s.floorEvents));
    std::printf("ratio load / floor: %.2f (target <= 6)\n", s.bestLoadSeconds / s.bestFloorSeconds);
    std::printf(
        "host lists alone (as many event lists, fewest service calls, best): %.1f ms, "
        "%.2f x the floor; the load takes %.2f x that\n",
        s.bestHostListSeconds * 1e3, s.bestHostListSeconds / s.bestFloorSeconds,
        s.bestLoadSeconds / s.bestHostListSeconds);
    std::printf(
        "peak heap during the load: %.1f bytes per event (kept afterwards: %.1f; "
        "target <= 50)\n",
        static_cast<double>(heapPeakDelta) / events, static_cast<double>(heapKept) / events);
    std::printf("peak resident growth during the load: %.1f bytes per event\n",
                static_cast<double>(residentPeakDelta) / events);
    if (rounds > 0) compareWithLibsmf(rounds);
    if (rounds > 0) compareFreshLoads(rounds);
    std::remove(s.path.c_str());
    std::fflush(stdout);
    _exit(0);  // skip the host's teardown, which would end the process anyway
}
