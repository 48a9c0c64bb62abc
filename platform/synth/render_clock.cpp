#include "platform/synth/render_clock.h"

#include <algorithm>

namespace platform::synth {

namespace {

// Spinning before a wait blocks: the render waits a millisecond or so for the player's cycle,
// which takes microseconds; the player, whose wait lasts a block's synthesis, spins only briefly
// (longer costs more CPU than it saves time, above all on a loaded machine).
constexpr int kRenderSpins = 500;
constexpr int kSleeperSpins = 8;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

template <typename Ready>
void RenderClock::waitFor(std::unique_lock<std::mutex>& guard, int spins, Ready ready) {
    if (ready()) return;
    for (int spin = 0; spin < spins; ++spin) {
        const uint64_t seen = version_.load(std::memory_order_acquire);
        guard.unlock();
        for (int i = 0; i < 64 && version_.load(std::memory_order_acquire) == seen; ++i)
            pause();
        guard.lock();
        if (ready()) return;
    }
    changed_.wait(guard, ready);
}

void RenderClock::changedLocked() {
    version_.fetch_add(1, std::memory_order_release);
    changed_.notify_all();
}

uint64_t RenderClock::nowNs() {
    std::lock_guard<std::mutex> guard(mutex_);
    return held_ ? nowNs_ : realNowLocked();
}

uint64_t RenderClock::realNowLocked() const {
    const uint64_t real = systemClock().nowNs();
    return nowNs_ + (real > releasedAtNs_ ? real - releasedAtNs_ : 0);
}

void RenderClock::sleepRealUntilNs(std::unique_lock<std::mutex>& guard, uint64_t deadlineNs) {
    const uint64_t now = realNowLocked();
    guard.unlock();
    if (deadlineNs > now) {
        Clock& real = systemClock();
        real.sleepUntilNs(real.nowNs() + (deadlineNs - now));
    }
}

void RenderClock::sleepUntilNs(uint64_t deadlineNs) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!held_) {
        sleepRealUntilNs(guard, deadlineNs);
        return;
    }
    if (deadlineNs <= nowNs_) return;
    const auto entry = sleepers_.insert(deadlineNs);
    changedLocked();
    waitFor(guard, kSleeperSpins, [&] { return !held_ || nowNs_ >= deadlineNs; });
    sleepers_.erase(entry);
    changedLocked();
    if (!held_) sleepRealUntilNs(guard, deadlineNs);
}

void RenderClock::sleepSteppedUntilNs(uint64_t deadlineNs, SteppedCycle& cycle) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!held_ || stepped_ != nullptr) {
        // Released, or another thread's cycle is stepped already: an ordinary sleep.
        guard.unlock();
        sleepUntilNs(deadlineNs);
        return;
    }
    if (deadlineNs <= nowNs_) return;
    stepped_ = &cycle;
    steppedDeadlineNs_ = deadlineNs;
    changedLocked();
    // Handed back (the step said so), or released with no step running.
    handedBack_.wait(guard, [&] { return stepped_ == nullptr || (!held_ && !stepping_); });
    const uint64_t last = steppedDeadlineNs_;
    const bool released = stepped_ != nullptr;
    stepped_ = nullptr;
    if (released) {
        changedLocked();
        sleepRealUntilNs(guard, last);
    }
}

void RenderClock::hold(uint64_t startNs) {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = true;
    nowNs_ = startNs;
    changedLocked();
}

bool RenderClock::settledLocked() const {
    // A woken sleeper takes its entry away when it runs; one at or before now has not yet.
    return (sleepers_.empty() || *sleepers_.begin() > nowNs_) && !stepping_;
}

bool RenderClock::sleeperLocked() const {
    return !sleepers_.empty() || stepped_ != nullptr;
}

bool RenderClock::advance(uint64_t untilNs) {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        // Until a thread sleeps, with every woken one back asleep: the player's cycle is done.
        // While it is idle (before a play, after the song's end) nothing moves time.
        waitFor(guard, kRenderSpins,
                [&] { return !held_ || (settledLocked() && sleeperLocked()); });
        if (!held_) return false;
        // Of a sleeper and the stepped cycle due at once, the sleeper goes first.
        const bool step =
            stepped_ != nullptr && (sleepers_.empty() || steppedDeadlineNs_ < *sleepers_.begin());
        const uint64_t next = step ? steppedDeadlineNs_ : *sleepers_.begin();
        if (next > untilNs) return true;
        nowNs_ = next;
        if (!step) {
            changedLocked();
            continue;
        }
        // The cycle runs here, without the lock: it takes the engine's lock and reads the time.
        SteppedCycle* cycle = stepped_;
        stepping_ = true;
        guard.unlock();
        uint64_t following = 0;
        const bool more = cycle->step(next, &following);
        guard.lock();
        stepping_ = false;
        if (more && following > nowNs_) {
            steppedDeadlineNs_ = following;
            if (held_) continue;
        } else {
            stepped_ = nullptr;
        }
        handedBack_.notify_all();
        changedLocked();
    }
}

bool RenderClock::waitForSleeper(uint64_t* deadlineNs) {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [&] { return !held_ || (settledLocked() && sleeperLocked()); });
    if (!held_) return false;
    uint64_t first = stepped_ != nullptr ? steppedDeadlineNs_ : UINT64_MAX;
    if (!sleepers_.empty()) first = std::min(first, *sleepers_.begin());
    *deadlineNs = first;
    return true;
}

void RenderClock::release() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!held_) return;
    held_ = false;
    releasedAtNs_ = systemClock().nowNs();
    changedLocked();
    handedBack_.notify_all();
}

bool RenderClock::held() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return held_;
}

RenderClock& renderClock() {
    static RenderClock* clock = new RenderClock;
    return *clock;
}

}  // namespace platform::synth
