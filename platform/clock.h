// The engine clock and the precise sleep. Both are injected, so tests can step a fake clock.
#pragma once

#include <cstdint>

namespace platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // CLOCK_MONOTONIC in nanoseconds.
    virtual uint64_t nowNs() = 0;
    // Sleeps until the monotonic time deadlineNs (absolute).
    virtual void sleepUntilNs(uint64_t deadlineNs) = 0;
};

// The real clock: CLOCK_MONOTONIC and clock_nanosleep with an absolute deadline.
Clock& systemClock();

// The clock the engine uses; the system clock unless a test installed another.
Clock& engineClock();
void setEngineClock(Clock* clock);  // null restores the system clock

// Milliseconds of the engine clock as unsigned 32-bit (wraps after 49 days; compare unsigned).
inline uint32_t nowMs() {
    return static_cast<uint32_t>(engineClock().nowNs() / 1000000u);
}

void sleepMs(uint32_t ms);

}  // namespace platform
