#include "platform/synth/memory_room.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/synth/lane_choice.h"

namespace platform::synth {

namespace {

// The synthesizer's buffers, voices and effects, and what the load allocates beside the samples.
constexpr uint64_t kSynthesizerBytes = 48ull << 20;

// Pages of the address space and of the data segment in use, from /proc/self/statm.
bool usedPages(uint64_t* size, uint64_t* data) {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    unsigned long long fields[6] = {};
    const int read = std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1],
                                 &fields[2], &fields[3], &fields[4], &fields[5]);
    std::fclose(statm);
    if (read != 6) return false;
    *size = fields[0];
    *data = fields[5];
    return true;
}

uint64_t roomUnder(int resource, uint64_t usedBytes) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    const auto cap = static_cast<uint64_t>(limit.rlim_cur);
    return cap > usedBytes ? cap - usedBytes : 0;
}

}  // namespace

uint64_t memoryRoom() {
    uint64_t sizePages = 0;
    uint64_t dataPages = 0;
    if (!usedPages(&sizePages, &dataPages)) return UINT64_MAX;
    const auto page = static_cast<uint64_t>(std::max(1L, sysconf(_SC_PAGESIZE)));
    return std::min(roomUnder(RLIMIT_AS, sizePages * page),
                    roomUnder(RLIMIT_DATA, dataPages * page));
}

uint64_t soundFontLoadNeeds(const std::string& path) {
    struct stat file {};
    const uint64_t samples =
        stat(path.c_str(), &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
    rlimit stack{};
    const uint64_t stackBytes =
        getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
            ? std::min<uint64_t>(static_cast<uint64_t>(stack.rlim_cur), 64ull << 20)
            : 8ull << 20;
    const auto threads = static_cast<uint64_t>(usableProcessors());
    return samples + samples / 4 + kSynthesizerBytes + threads * stackBytes;
}

}  // namespace platform::synth
