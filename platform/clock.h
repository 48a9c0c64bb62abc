// The engine clock and the precise sleep. Both are injected, so tests can step a fake clock.
#pragma once

#include <cstdint>

namespace platform {

// A task's cycle that a clock may run on the task's behalf while the task sleeps on it: the
// upper layer's seam for a clock whose time moves only when someone moves it (the render), so
// that the one moving it runs each cycle in its own thread instead of waking the task for it.
class SteppedCycle {
  public:
    virtual ~SteppedCycle() = default;
    // Runs one cycle at time nowNs. True with the deadline of the next cycle in nextNs; false
    // when the task must go on with its own loop (it has a message, or nothing to cycle for).
    virtual bool step(uint64_t nowNs, uint64_t* nextNs) = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // CLOCK_MONOTONIC in nanoseconds.
    virtual uint64_t nowNs() = 0;
    // Sleeps until the monotonic time deadlineNs (absolute).
    virtual void sleepUntilNs(uint64_t deadlineNs) = 0;
    // Sleeps until deadlineNs, and on while the clock runs cycle's steps: returns when the caller
    // is to run its loop again, at the time of its last deadline. A clock that runs no steps
    // simply sleeps.
    virtual void sleepSteppedUntilNs(uint64_t deadlineNs, SteppedCycle& cycle) {
        (void)cycle;
        sleepUntilNs(deadlineNs);
    }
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
