// vnmShutDown: the old output is silenced, the devices close and both tasks end, so nothing is
// sent, recorded or notified afterwards. Each case needs an engine of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "host/value.h"
#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

struct World {
    Destination destination = 0;
    Source keyboard = 0;
};

World& world() {
    static World made;
    return made;
}

Engine& engine() {
    return engineWith([] {
        setEngineEnvironment();
        world().destination = addDestination("Quill Test Out");
        world().keyboard = addSource("Quill Test Keyboard");
    });
}

host::CallResult call(std::string_view method, const std::vector<Value>& args = {}) {
    return engine().xtra->call(method, args);
}

TEST(EngineShutdown, NothingIsSentRecordedOrNotifiedAfterwards) {
    std::atomic<int> handlerCalls{0};
    engine().host->setHandler("qxMIDIInWaiting", [&](const std::vector<Value>&) {
        handlerCalls.fetch_add(1);
        return Value();
    });
    call("qxSetOutput", {Value::integer(2)});
    call("qxSendInputWaiting", {Value::integer(1)});
    inject(world().keyboard, {0x90, 60, 100}, nowNs());
    ASSERT_TRUE(eventually([&] { return handlerCalls.load() > 0; }));
    clearReceived(world().destination);

    EXPECT_EQ(call("vnmShutDown").result.literal(), "0");
    const std::vector<Bytes> silenced = received(world().destination);
    ASSERT_EQ(silenced.size(), 32u);
    EXPECT_EQ(silenced.front(), (Bytes{0xB0, 123, 0}));
    EXPECT_EQ(silenced.back(), (Bytes{0xBF, 121, 0}));
    EXPECT_EQ(vm::clientCount(), 0);

    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "0");
    EXPECT_EQ(call("qxGetOutputList").result.literal(), "[]");
    call("qxSetOutput", {Value::integer(2)});
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    EXPECT_EQ(received(world().destination).size(), 32u);

    // The entry recorded before the shutdown is still there, but nobody is told any more.
    call("qxSendInputWaiting", {Value::integer(1)});
    vm::inject(world().keyboard, {0x90, 62, 100}, nowNs());
    settle();
    pause(100);
    const int settled = handlerCalls.load();
    pause(300);
    EXPECT_EQ(handlerCalls.load(), settled);
    const Value before = call("qxGetMIDIIn").result;
    EXPECT_EQ(before.at(2).asInt(), 144);
    EXPECT_EQ(before.at(3).asInt(), 60);
    EXPECT_EQ(call("qxGetMIDIIn").result.literal(), "0");

    EXPECT_EQ(call("vnmShutDown").result.literal(), "0");  // a second time changes nothing
    engine().host->removeHandler("qxMIDIInWaiting");
}

TEST(EngineShutdown, DestroyingTheXtrasOwnInstanceStopsTheEngineAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, engine and all
    EXPECT_EXIT(
        {
            call("qxSendInputWaiting", {Value::integer(1)});
            engine().host->unload(engine().xtra);
            std::_Exit(3);  // not reached: the unload ends the process
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace live_test
