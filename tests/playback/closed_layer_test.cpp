// Without its synthesizer (the SoundFont is missing) the device layer closes for good: no
// outputs, no inputs, nothing sent, nothing recorded.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

TEST(ClosedLayer, HasNoOutputsNoInputsAndNeitherSendsNorRecords) {
    static Destination destination = 0;
    static Source keyboard = 0;
    Engine& engine = engineWith([] {
        setEngineEnvironment("/nonexistent/quill-missing.sf2");
        destination = addDestination("Quill Test Out");
        keyboard = addSource("Quill Test Keyboard");
    });
    std::atomic<int> handlerCalls{0};
    engine.host->setHandler("qxMIDIInWaiting", [&](const std::vector<Value>&) {
        handlerCalls.fetch_add(1);
        return Value();
    });
    auto call = [&](std::string_view method, const std::vector<Value>& args = {}) {
        return engine.xtra->call(method, args);
    };

    EXPECT_EQ(call("qxGetOutputList").result.literal(), "[]");
    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "0");
    EXPECT_EQ(call("qxSetOutput", {Value::integer(1)}).result.literal(), "0");
    EXPECT_EQ(call("qxSendMIDI", {lingo("[144, 60, 100]")}).result.literal(), "0");
    EXPECT_TRUE(received(destination).empty());

    call("qxSendInputWaiting", {Value::integer(1)});
    EXPECT_FALSE(vm::isConnected(keyboard));
    vm::inject(keyboard, {0x90, 60, 100}, nowNs());
    settle();
    EXPECT_EQ(call("qxGetMIDIIn").result.literal(), "0");
    pause(200);
    EXPECT_EQ(handlerCalls.load(), 0);
    engine.host->removeHandler("qxMIDIInWaiting");
}

}  // namespace
}  // namespace live_test
