// Between the statements of the message window nothing holds the script lock, so the
// sequencer's real input notifier calls the qxMIDIInWaiting handler while the window is idle; the
// engine is linked into this test and keys are played on an in-process source.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "lingo/script_runner.h"
#include "platform/midi/virtual/virtual_midi.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/shared_text.h"

namespace {

namespace vm = platform::midi::virtual_midi;

using testing_support::SharedText;

TEST(IdleInput, TheHandlerRunsBetweenStatements) {
    platform::midi::Endpoint keys = 0;
    host::Host* host =
        testing_support::linkedSequencer([&] { keys = vm::createSource("Idle Input Keys"); }).host;

    SharedText shared;
    std::ostream out(&shared);
    std::ostringstream err;
    lingo::ScriptRunner runner(*host, out, err);
    ASSERT_EQ(runner.runMore(R"(on qxMIDIInWaiting
  message = qxGetMIDIIn()
  repeat while message <> 0
    put "heard " & getAt(message, 3)
    message = qxGetMIDIIn()
  end repeat
end)"),
              0);
    ASSERT_EQ(runner.runMore("qxSendInputWaiting(1)"), 0) << err.str();
    // No statement runs while the keys arrive: the handler's own output shows it ran.
    vm::inject(keys, {0x90, 60, 100}, 0);
    vm::inject(keys, {0x90, 64, 90}, 0);
    for (int i = 0; i < 250 && shared.text() != "\"heard 60\"\n\"heard 64\"\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(shared.text(), "\"heard 60\"\n\"heard 64\"\n");
    EXPECT_EQ(runner.runMore("qxSendInputWaiting(0)\nvnmShutDown()"), 0) << err.str();
    EXPECT_EQ(err.str(), "");
}

}  // namespace
