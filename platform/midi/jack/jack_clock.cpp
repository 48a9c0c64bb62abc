#include "platform/midi/jack/jack_clock.h"

#include <jack/jack.h>

#include <cstdlib>
#include <limits>

#include "platform/clock.h"

namespace platform::midi {

namespace {
// Below this the clocks are taken to be the same one and the noise of measuring is ignored.
constexpr int64_t kSameClockNs = 100000;
}  // namespace

void JackClock::calibrate() {
    Clock& clock = systemClock();
    int64_t best = 0;
    uint64_t narrowest = std::numeric_limits<uint64_t>::max();
    // The reading bracketed most tightly by two monotonic readings is the most trustworthy.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint64_t before = clock.nowNs();
        const jack_time_t jackUs = jack_get_time();
        const uint64_t after = clock.nowNs();
        if (after - before < narrowest) {
            narrowest = after - before;
            best = static_cast<int64_t>(before + (after - before) / 2) -
                   static_cast<int64_t>(jackUs) * 1000;
        }
    }
    offsetNs_.store(std::llabs(best) < kSameClockNs ? 0 : best, std::memory_order_relaxed);
}

uint64_t JackClock::toMonotonicNs(jack_time_t jackUs) const {
    const int64_t ns = static_cast<int64_t>(jackUs) * 1000 + offsetNs();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace platform::midi
