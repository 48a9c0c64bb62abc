// Cases that need an engine of their own: each runs in a child process that starts it, so the
// parent never does.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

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
        frame::EngineLockGuard lock;
        EXPECT_NE(playback::playQueue().head, nullptr);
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

}  // namespace
}  // namespace transport_test
