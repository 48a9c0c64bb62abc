// JACK's time (microseconds on the server's clock source) to CLOCK_MONOTONIC nanoseconds. On
// Linux the usual source is CLOCK_MONOTONIC itself; a server on another source (HPET, a cycle
// counter) differs by an offset that calibrate measures.
#pragma once

#include <jack/types.h>

#include <atomic>
#include <cstdint>

namespace platform::midi {

class JackClock {
  public:
    // Measures the offset between the two clocks; any thread, cheap.
    void calibrate();
    uint64_t toMonotonicNs(jack_time_t jackUs) const;
    int64_t offsetNs() const { return offsetNs_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int64_t> offsetNs_{0};
};

}  // namespace platform::midi
