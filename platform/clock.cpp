// The engine clock: CLOCK_MONOTONIC, absolute-deadline sleeps, and the slot a test can fill.
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

class SystemClock final : public Clock {
  public:
    uint64_t nowNs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    }

    void sleepUntilNs(uint64_t deadlineNs) override {
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000u);
        deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000u);
        // A signal interrupts the sleep; the absolute deadline lets us simply resume.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

std::atomic<Clock*> installedClock{nullptr};

}  // namespace

Clock& systemClock() {
    // Never destroyed: engine threads may still read the clock while the process exits.
    static SystemClock* clock = new SystemClock;
    return *clock;
}

Clock& engineClock() {
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : systemClock();
}

void setEngineClock(Clock* clock) {
    installedClock.store(clock, std::memory_order_release);
}

void sleepMs(uint32_t ms) {
    Clock& clock = engineClock();
    clock.sleepUntilNs(clock.nowNs() + static_cast<uint64_t>(ms) * 1000000u);
}

}  // namespace platform
