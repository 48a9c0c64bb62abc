#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/task.h"

namespace {

using platform::Clock;

class FakeClock : public Clock {
  public:
    uint64_t nowNs() override { return now; }
    void sleepUntilNs(uint64_t deadlineNs) override {
        ++sleeps;
        if (deadlineNs > now) now = deadlineNs;
    }
    uint64_t now = 0;
    int sleeps = 0;
};

TEST(Clock, SystemClockIsMonotonicAndSleepsUntilTheDeadline) {
    Clock& clock = platform::systemClock();
    const uint64_t start = clock.nowNs();
    EXPECT_GT(start, 0u);
    const uint64_t deadline = start + 3000000;
    clock.sleepUntilNs(deadline);
    EXPECT_GE(clock.nowNs(), deadline);
    clock.sleepUntilNs(start);  // a deadline in the past returns at once
    EXPECT_GE(clock.nowNs(), deadline);
}

TEST(Clock, EngineClockCanBeReplacedAndRestored) {
    FakeClock fake;
    fake.now = 5000000000ull + 7654321;  // 5007.654321 ms
    platform::setEngineClock(&fake);
    EXPECT_EQ(&platform::engineClock(), &fake);
    EXPECT_EQ(platform::nowMs(), 5007u);
    platform::sleepMs(25);
    EXPECT_EQ(fake.sleeps, 1);
    EXPECT_EQ(platform::nowMs(), 5032u);
    // Milliseconds wrap as unsigned 32-bit.
    fake.now = (uint64_t{1} << 32) * 1000000u + 3000000u;
    EXPECT_EQ(platform::nowMs(), 3u);
    platform::setEngineClock(nullptr);
    EXPECT_EQ(&platform::engineClock(), &platform::systemClock());
}

TEST(Task, RunsUntilQuitAndPostsItsEndNotice) {
    platform::MessageQueue inbox;
    platform::MessageQueue endQueue;
    std::atomic<int> handled{0};
    platform::Task task(
        [&] {
            for (;;) {
                const int32_t message = inbox.take();
                if (message == platform::kQuitMessage) return;
                handled.fetch_add(message);
            }
        },
        &endQueue);
    EXPECT_FALSE(endQueue.tryTake().has_value());
    inbox.post(10);
    inbox.post(20);
    inbox.post(platform::kQuitMessage);
    EXPECT_EQ(endQueue.take(), platform::kEndNotice);
    task.join();
    EXPECT_EQ(handled.load(), 30);
    EXPECT_FALSE(endQueue.tryTake().has_value());
}

TEST(Task, EndNoticeComesEvenWhenTheBodyThrows) {
    platform::MessageQueue endQueue;
    {
        platform::Task task([] { throw std::runtime_error("body failed"); }, &endQueue);
    }  // the destructor joins
    EXPECT_EQ(endQueue.tryTake(), platform::kEndNotice);
}

TEST(Task, MessagesKeepTheirOrder) {
    platform::MessageQueue queue;
    for (int32_t i = 0; i < 100; ++i)
        queue.post(i);
    for (int32_t i = 0; i < 100; ++i)
        ASSERT_EQ(queue.tryTake(), i);
    EXPECT_FALSE(queue.tryTake().has_value());
}

// A timed take wakes as soon as a message comes (the far deadline would end the test by its
// timeout otherwise), and gives nothing once its deadline has passed.
TEST(Task, TimedTakeWakesOnAMessageAndEndsAtItsDeadline) {
    using std::chrono::steady_clock;
    platform::MessageQueue queue;
    EXPECT_FALSE(queue.takeUntil(steady_clock::now()).has_value());
    EXPECT_FALSE(queue.takeUntil(steady_clock::now() - std::chrono::seconds(1)).has_value());
    EXPECT_FALSE(queue.takeUntil(steady_clock::now() + std::chrono::milliseconds(5)).has_value());
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        queue.post(platform::kQuitMessage);
    });
    EXPECT_EQ(queue.takeUntil(steady_clock::now() + std::chrono::hours(1)), platform::kQuitMessage);
    poster.join();
    queue.post(7);
    EXPECT_EQ(queue.takeUntil(steady_clock::now() - std::chrono::seconds(1)), 7);
}

TEST(Task, RealtimeRequestGrantsOrTightensTheTimerSlack) {
    platform::MessageQueue endQueue;
    bool granted = false;
    int slack = -1;
    platform::Task task(
        [&] {
            granted = platform::requestRealtimePriority();
            slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        },
        &endQueue);
    task.join();
    if (!granted) {
        EXPECT_EQ(slack, 1);
    }
}

// Granted, a real-time thread of ours runs below a sound server's: at 4 by default, and under a
// thread we feed that runs lower still (down to the lowest real-time priority, never off it).
TEST(Task, RealtimeThreadsStayBelowTheThreadsTheyFeed) {
    const auto priorityGranted = [] {
        int priority = -1;
        std::thread thread([&] {
            if (!platform::requestRealtimePriority()) return;
            sched_param parameters{};
            int policy = 0;
            pthread_getschedparam(pthread_self(), &policy, &parameters);
            priority = parameters.sched_priority;
        });
        thread.join();
        return priority;
    };
    if (priorityGranted() < 0) GTEST_SKIP() << "no real-time scheduling here";
    EXPECT_EQ(priorityGranted(), 4);
    platform::keepRealtimeBelow(3);
    EXPECT_EQ(priorityGranted(), 2);
    platform::keepRealtimeBelow(1);
    EXPECT_EQ(priorityGranted(), 1);
    platform::keepRealtimeBelow(50);  // a higher one later changes nothing
    EXPECT_EQ(priorityGranted(), 1);
}

TEST(RecursiveLock, TheHolderMayEnterAgain) {
    platform::RecursiveLock lock;
    lock.enter();
    lock.enter();
    lock.leave();
    lock.leave();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.enter();
        entered = true;
        lock.leave();
    });
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
