// A script's qxMIDIInWaiting handler called by the sequencer's real input notifier while the
// script waits, with the engine linked into this test and keys played on an in-process source.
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

TEST(LiveScript, NotifierCallsTheHandlerDuringWait) {
    platform::midi::Endpoint keys = 0;
    host::Host* host =
        testing_support::linkedSequencer([&] { keys = vm::createSource("Live Script Keys"); }).host;

    SharedText shared;
    std::ostream out(&shared);
    std::ostringstream err;
    lingo::ScriptRunner runner(*host, out, err);
    std::thread player([&] {
        for (int i = 0; i < 250 && shared.text().find("waiting") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vm::inject(keys, {0x90, 60, 100}, 0);
        vm::inject(keys, {0x90, 64, 90}, 0);
    });
    int status = runner.run(R"(on qxMIDIInWaiting
  global heard
  message = qxGetMIDIIn()
  repeat while message <> 0
    append(heard, [getAt(message, 2), getAt(message, 3), getAt(message, 4)])
    message = qxGetMIDIIn()
  end repeat
end
heard = []
qxSendInputWaiting(1)
put "waiting"
repeat with i = 1 to 40
  if count(heard) >= 2 then exit repeat
  wait 100
end repeat
qxSendInputWaiting(0)
put heard
vnmShutDown()
)");
    player.join();
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(shared.text(), "\"waiting\"\n[[144, 60, 100], [144, 64, 90]]\n");
}

}  // namespace
