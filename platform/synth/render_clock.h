// The engine clock while a song is rendered to a file as fast as the machine allows: time stands
// still until the render moves it, and it moves only to the deadline of a thread sleeping on it
// (the player task), once that thread has gone back to sleep. So the player dispatches every
// event at the very millisecond it would in real time, and the render knows when everything due
// before a block's end has been sent. Released, it runs on in real time from where it stood.
// A thread that sleeps on it with its cycle (sleepSteppedUntilNs) stays asleep: the render runs
// that cycle itself at each of its deadlines, so a cycle costs no thread switch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/clock.h"

namespace platform::synth {

class RenderClock final : public Clock {
  public:
    uint64_t nowNs() override;
    void sleepUntilNs(uint64_t deadlineNs) override;
    void sleepSteppedUntilNs(uint64_t deadlineNs, SteppedCycle& cycle) override;

    // Time stands at startNs from now on, held until advanced.
    void hold(uint64_t startNs);
    // Runs time forward up to untilNs: to each sleeper's deadline in turn, each time once the
    // woken thread sleeps again (its cycle done), or running the stepped sleeper's cycle in the
    // calling thread, so that everything due before untilNs has happened. Waits while no thread
    // sleeps. False once released.
    bool advance(uint64_t untilNs);
    // Waits for a thread to sleep on the clock and gives its deadline; false once released.
    bool waitForSleeper(uint64_t* deadlineNs);
    // Real time again, from the time the clock stands at; sleepers wake at their deadlines.
    void release();
    bool held() const;

  private:
    // Waits under guard until ready(): first spinning a while with the lock free (the other
    // side's turn is usually a few microseconds), then on the condition.
    template <typename Ready>
    void waitFor(std::unique_lock<std::mutex>& guard, int spins, Ready ready);
    void changedLocked();
    bool settledLocked() const;
    bool sleeperLocked() const;
    uint64_t realNowLocked() const;
    // Sleeps in real time until deadlineNs of the clock's time (released, it runs on from where
    // it stood); unlocks guard.
    void sleepRealUntilNs(std::unique_lock<std::mutex>& guard, uint64_t deadlineNs);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    uint64_t nowNs_ = 0;
    uint64_t releasedAtNs_ = 0;  // the system clock's time at release
    std::multiset<uint64_t> sleepers_;
    // The one thread that sleeps with its cycle: the render runs its steps while it sleeps.
    SteppedCycle* stepped_ = nullptr;
    uint64_t steppedDeadlineNs_ = 0;
    bool stepping_ = false;  // a step runs, outside the lock
    std::condition_variable handedBack_;
    std::atomic<uint64_t> version_{0};  // counts changes, for the spinning waits
};

// The one render clock of the process (never destroyed: engine threads may read it to the end).
RenderClock& renderClock();

}  // namespace platform::synth
