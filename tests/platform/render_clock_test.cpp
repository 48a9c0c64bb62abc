// The render clock with a cycle stepped on it: the render runs the sleeper's cycle in its own
// thread at each deadline, in time order with ordinary sleepers, and hands the cycling back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/synth/render_clock.h"

namespace {

using platform::synth::RenderClock;

constexpr uint64_t kStart = 1'000'000'000;
constexpr uint64_t kMs = 1'000'000;

// Cycles every 3 ms from the start; the step at handBackAt hands the cycling back.
class ThreeMsCycle final : public platform::SteppedCycle {
  public:
    explicit ThreeMsCycle(uint64_t handBackAt) : handBackAt_(handBackAt) {}
    bool step(uint64_t nowNs, uint64_t* nextNs) override {
        std::lock_guard<std::mutex> guard(mutex);
        steps.push_back(nowNs);
        threads.push_back(std::this_thread::get_id());
        if (nowNs >= handBackAt_) return false;
        *nextNs = nowNs + 3 * kMs;
        return true;
    }
    std::mutex mutex;
    std::vector<uint64_t> steps;
    std::vector<std::thread::id> threads;

  private:
    uint64_t handBackAt_;
};

TEST(RenderClock, TheRenderRunsASteppedCycleInItsOwnThreadUntilItIsHandedBack) {
    RenderClock clock;
    clock.hold(kStart);
    ThreeMsCycle cycle(kStart + 10 * kMs);
    std::atomic<uint64_t> wokeAt{0};
    std::atomic<int> returns{0};
    std::thread sleeper([&] {
        clock.sleepSteppedUntilNs(kStart + 1 * kMs, cycle);
        wokeAt = clock.nowNs();
        ++returns;
        // Its own loop goes on: an ordinary sleep the render wakes as before, then another.
        clock.sleepUntilNs(kStart + 20 * kMs);
        ++returns;
        clock.sleepUntilNs(kStart + 40 * kMs);
    });
    uint64_t first = 0;
    ASSERT_TRUE(clock.waitForSleeper(&first));
    EXPECT_EQ(first, kStart + 1 * kMs);
    // Up to 5 ms: the steps at 1 and 4 ms, and the sleeper still asleep.
    ASSERT_TRUE(clock.advance(kStart + 5 * kMs));
    {
        std::lock_guard<std::mutex> guard(cycle.mutex);
        EXPECT_EQ(cycle.steps, (std::vector<uint64_t>{kStart + kMs, kStart + 4 * kMs}));
    }
    EXPECT_EQ(clock.nowNs(), kStart + 4 * kMs);
    EXPECT_EQ(returns, 0);
    // On to 30 ms: steps at 7 and 10 ms, where it is handed back; then the ordinary sleep.
    ASSERT_TRUE(clock.advance(kStart + 30 * kMs));
    EXPECT_EQ(clock.nowNs(), kStart + 20 * kMs);
    clock.release();
    sleeper.join();
    EXPECT_EQ(returns, 2);
    EXPECT_EQ(wokeAt, kStart + 10 * kMs);
    EXPECT_EQ(cycle.steps, (std::vector<uint64_t>{kStart + kMs, kStart + 4 * kMs, kStart + 7 * kMs,
                                                  kStart + 10 * kMs}));
    for (const std::thread::id id : cycle.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// An ordinary sleeper is woken at its deadline between the steps; released, the thread parked
// with its cycle returns and sleeps on in real time to its last deadline.
TEST(RenderClock, OrdinarySleepersWakeBetweenStepsAndReleaseReturnsTheParkedThread) {
    RenderClock clock;
    clock.hold(kStart);
    ThreeMsCycle cycle(kStart + 100 * kMs);
    std::thread sleeper([&] { clock.sleepUntilNs(kStart + 4 * kMs); });
    std::thread stepped([&] { clock.sleepSteppedUntilNs(kStart + 1 * kMs, cycle); });
    // Both asleep before time moves.
    for (;;) {
        uint64_t first = 0;
        ASSERT_TRUE(clock.waitForSleeper(&first));
        if (first == kStart + kMs) break;
        std::this_thread::yield();
    }
    ASSERT_TRUE(clock.advance(kStart + 8 * kMs));
    sleeper.join();
    {
        std::lock_guard<std::mutex> guard(cycle.mutex);
        EXPECT_EQ(cycle.steps,
                  (std::vector<uint64_t>{kStart + kMs, kStart + 4 * kMs, kStart + 7 * kMs}));
    }
    clock.release();
    stepped.join();
    EXPECT_FALSE(clock.held());
    EXPECT_FALSE(clock.advance(kStart + 20 * kMs));
}

}  // namespace
