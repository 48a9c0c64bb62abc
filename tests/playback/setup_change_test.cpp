// Setup changes while the engine runs: a rescan releases the source lock, sends output to the
// internal synthesizer while the selected number stays, and picks up new endpoints.
#include <gtest/gtest.h>

#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

struct World {
    Destination destination = 0;
    Source first = 0;
    Source second = 0;
};

TEST(SetupChange, RescanReleasesTheSourceLockAndTheRoute) {
    static World world;
    Engine& engine = engineWith([] {
        setEngineEnvironment();
        world.destination = addDestination("Quill Test Out");
        world.first = addSource("Quill Test Keyboard 1");
        world.second = addSource("Quill Test Keyboard 2");
    });
    auto call = [&](std::string_view method, const std::vector<Value>& args = {}) {
        return engine.xtra->call(method, args);
    };
    auto recordedNotes = [&] {
        std::vector<int> notes;
        for (Value entry = call("qxGetMIDIIn").result; entry.kind() == moa::kKindList;
             entry = call("qxGetMIDIIn").result) {
            notes.push_back(entry.at(3).asInt());
        }
        return notes;
    };
    call("qxSendInputWaiting", {Value::integer(1)});
    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "2");

    // The first source that sends a note is the only one heard; thru follows the lock.
    call("qxSetOutput", {Value::integer(2)});
    call("qxSetMIDIThruState", {Value::integer(1)});
    clearReceived(world.destination);
    inject(world.first, {0xB0, 1, 5}, nowNs());  // modulation does not take the lock
    inject(world.second, {0x90, 60, 100}, nowNs());
    inject(world.first, {0x90, 61, 100}, nowNs());
    inject(world.second, {0xB0, 64, 127}, nowNs());
    EXPECT_EQ(recordedNotes(), (std::vector<int>{60, 64}));
    EXPECT_EQ(received(world.destination), (std::vector<Bytes>{{0x90, 60, 100}, {0xB0, 64, 127}}));
    call("qxSetMIDIThruState", {Value::integer(0)});

    // A notification without a change in the counts changes nothing.
    vm::notifySetupChanged();
    settle();
    inject(world.first, {0x90, 62, 100}, nowNs());
    EXPECT_TRUE(recordedNotes().empty());
    clearReceived(world.destination);
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    EXPECT_EQ(received(world.destination).size(), 1u);

    // A new source: rescan. The lock is gone and output went to the internal synthesizer,
    // while the selected number still names the destination, so selecting it does nothing.
    const Source third = addSource("Quill Test Keyboard 3");
    settle();
    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "3");
    inject(world.first, {0x90, 63, 100}, nowNs());
    inject(world.second, {0x90, 64, 100}, nowNs());
    EXPECT_EQ(recordedNotes(), (std::vector<int>{63}));
    clearReceived(world.destination);
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    call("qxSetOutput", {Value::integer(2)});
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    EXPECT_TRUE(received(world.destination).empty());

    // Selecting another output and back routes to the destination again.
    call("qxSetOutput", {Value::integer(1)});
    call("qxSetOutput", {Value::integer(2)});
    clearReceived(world.destination);
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    EXPECT_EQ(received(world.destination), (std::vector<Bytes>{{0x90, 60, 100}}));

    // A destination going away renumbers the outputs.
    const Destination extra = addDestination("Quill Test Extra");
    settle();
    EXPECT_EQ(call("qxGetOutputList").result.literal(),
              "[\"Internal Synthesizer\", \"Quill Test Out\", \"Quill Test Extra\"]");
    vm::removeEndpoint(extra);
    vm::removeEndpoint(third);
    settle();
    EXPECT_EQ(call("qxGetOutputList").result.literal(),
              "[\"Internal Synthesizer\", \"Quill Test Out\"]");
    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "2");
}

}  // namespace
}  // namespace live_test
