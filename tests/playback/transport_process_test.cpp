// Cases that need an engine of their own: each runs in a child process that starts it, so the
// parent never does.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "tests/playback/transport_fixture.h"

namespace transport_test {
namespace {

template <typename Body>
void inChild(Body body) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::testing::GTEST_FLAG(catch_exceptions) = false;
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TransportShutdown, AfterShutDownPlaySetsStartingAndNothingPlays) {
    inChild([] {
        Value s = newSong(1);
        addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0]]");
        call("vnmShutDown", {});
        clearReceived();
        call("qxPlay", {s, lingo("[0, 1, 1, 0]")});
        EXPECT_EQ(call("qxGetState", {}).result.asInt(), 1);
        pause(300);
        EXPECT_EQ(call("qxGetState", {}).result.asInt(), 1);
        EXPECT_TRUE(received().empty());
        engine::EngineLockGuard lock;
        EXPECT_NE(playback::playQueue().head(), nullptr);
    });
}

// A clock that stands still unless the test moves it; its sleep waits a little in real time.
class StillClock : public platform::Clock {
  public:
    uint64_t nowNs() override { return now.load(); }
    void sleepUntilNs(uint64_t) override { pause(1); }
    std::atomic<uint64_t> now{5'000'000'000};
};

TEST(TransportEternalTick, CountsAt120BpmFromTheEngineStart) {
    inChild([] {
        static StillClock clock;
        platform::setEngineClock(&clock);
        EXPECT_EQ(call("qxGetEternalTick", {}).result.asInt(), 0);  // the call that starts it
        clock.now += 1'000'000'000;
        EXPECT_EQ(call("qxGetEternalTick", {}).result.asInt(), 960);
        clock.now += 1'000'000;
        EXPECT_EQ(call("qxGetEternalTick", {}).result.asInt(), 961);
    });
}

// An engine clock that moves only when the test moves it. Whoever sleeps on it (the player task)
// waits until the test has brought the time to the deadline.
class ManualClock : public platform::Clock {
  public:
    uint64_t nowNs() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }
    void sleepUntilNs(uint64_t deadlineNs) override {
        std::unique_lock<std::mutex> guard(mutex_);
        deadline_ = deadlineNs;
        changed_.notify_all();
        changed_.wait(guard, [&] { return now_ >= deadlineNs; });
        deadline_ = 0;
    }
    void set(uint64_t ns) {
        std::lock_guard<std::mutex> guard(mutex_);
        now_ = ns;
        changed_.notify_all();
    }
    // Waits until the sleeper waits for a time still to come, and returns that time; 0 when
    // nobody sleeps on the clock (an idle player waits for its wake instead). The wait is long: on
    // a loaded machine the player may take a while to reach its next sleep.
    uint64_t nextDeadline() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(2), [&] { return deadline_ > now_; });
        return deadline_ > now_ ? deadline_ : 0;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t now_ = 1'000'000'000;  // 1 s
    uint64_t deadline_ = 0;
};

TEST(TransportExactTime, EachEventGoesOutOnItsMillisecondThroughTheTask) {
    inChild([] {
        static ManualClock clock;
        platform::setEngineClock(&clock);
        Value s = newSong(2);
        addPart(s, 2, "[0, 1, 1, 0]", "[[0, 145, 50, 100, 0], [481, 129, 50, 0, 0]]");
        addPart(s, 1, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0], [480, 128, 60, 0, 0]]");
        clearReceived();
        call("qxPlay", {s, lingo("[0, 1, 1, 0]")});  // at 1000 ms
        // Step the time from one sleep of the player to the next until it is idle.
        for (uint64_t next = clock.nextDeadline(); next != 0; next = clock.nextDeadline()) {
            clock.set(next);
        }
        // Times from the cycle that took the start: the one at 1000 ms, or the next one (1003)
        // when the player was still between a cycle and its sleep as qxPlay came.
        std::vector<std::string> got;
        int64_t startMs = -1;
        for (const Message& m : received()) {
            if ((m.status() & 0xE0) == 0x80 || m.data1() == 123) {
                const int64_t ms = static_cast<int64_t>(m.timeUs / 1000);
                if (startMs < 0) startMs = ms - 3;
                got.push_back(std::to_string(ms - startMs) + ":" + std::to_string(m.status()) +
                              "," + std::to_string(m.data1()));
            }
        }
        EXPECT_TRUE(startMs == 1000 || startMs == 1003) << startMs;
        // Start 3 ms after the starting cycle; equal times in track order; 480 ticks = 500 ms
        // and one tick later the next millisecond; the notes-off on the stop's cycle after.
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(got[0], "3:144,60");
        EXPECT_EQ(got[1], "3:145,50");
        EXPECT_EQ(got[2], "503:128,60");
        EXPECT_EQ(got[3], "504:129,50");
        EXPECT_EQ(got[4], "507:176,123");
        EXPECT_EQ(call("qxGetState", {}).result.asInt(), 0);
    });
}

}  // namespace
}  // namespace transport_test
