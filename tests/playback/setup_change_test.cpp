// Setup changes while the engine runs. A rescan compares the endpoints by identity: the
// internal synthesizer stays as it is, the selected destination keeps the output wherever its
// number moves, a source lock holds while its source is there, and a destination that goes away
// hands the output to the synthesizer with the playing song's channel set-up.
#include <gtest/gtest.h>

#include "platform/synth/render_probe.h"
#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

Engine& engine() {
    return engineWith([] { setEngineEnvironment(); });
}

host::CallResult call(std::string_view method, const std::vector<Value>& args = {}) {
    return engine().xtra->call(method, args);
}

int32_t outputNumber(const std::string& name) {
    const Value list = call("qxGetOutputList").result;
    for (int32_t i = 1; i <= list.count(); ++i) {
        if (list.at(i).asString() == name) return i;
    }
    return 0;
}

// Each test makes its own ports once the engine runs (the rescan finds them), selects the
// destination and locks the input to the first keyboard.
struct World {
    Destination early = 0;  // listed before the selected one
    Destination selected = 0;
    Source first = 0;
    Source second = 0;
};

class SetupChange : public ::testing::Test {
  protected:
    void SetUp() override {
        engine();
        world.early = addDestination("Quill Test Early");
        world.selected = addDestination("Quill Test Out");
        world.first = addSource("Quill Test Keyboard 1");
        world.second = addSource("Quill Test Keyboard 2");
        settle();
        call("qxSetOutput", {Value::integer(outputNumber("Quill Test Out"))});
        call("qxSendInputWaiting", {Value::integer(1)});
        call("qxPanic");
    }
    void TearDown() override {
        call("qxPanic");
        call("qxSetOutput", {Value::integer(1)});
        vm::removeAllEndpoints();
        settle();
        call("qxFlushMIDIIn");
    }
    World world;
};

std::vector<int> recordedNotes() {
    std::vector<int> notes;
    for (Value entry = call("qxGetMIDIIn").result; entry.kind() == moa::kKindList;
         entry = call("qxGetMIDIIn").result) {
        notes.push_back(entry.at(3).asInt());
    }
    return notes;
}

int32_t selectedOutput() {
    engine::EngineLockGuard lock;
    return engine::instance().devices.selectedOutput;
}

const platform::synth::SynthGraph* synthGraph() {
    engine::EngineLockGuard lock;
    return engine::instance().devices.midi.synthGraph.get();
}

TEST_F(SetupChange, AChangeOfOtherPortsLeavesRouteLockAndSynthesizerAlone) {
    ASSERT_EQ(selectedOutput(), 3);
    const platform::synth::SynthGraph* synth = synthGraph();
    ASSERT_NE(synth, nullptr);
    inject(world.first, {0x90, 60, 100}, nowNs());  // takes the lock
    EXPECT_EQ(recordedNotes(), (std::vector<int>{60}));

    // Each change is followed by the same checks: the synthesizer object is the same, the lock
    // and the route hold, and the selected number names the same destination.
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    Destination joined = 0;
    Source keyboard = 0;
    const Case cases[] = {
        {"a notification without any change", [] { vm::notifySetupChanged(); }},
        {"a destination joins", [&] { joined = addDestination("Quill Test Joined"); }},
        {"a source joins", [&] { keyboard = addSource("Quill Test Keyboard 3"); }},
        {"a destination leaves", [&] { vm::removeEndpoint(joined); }},
        {"a source leaves", [&] { vm::removeEndpoint(keyboard); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        settle();
        EXPECT_EQ(synthGraph(), synth);
        EXPECT_EQ(selectedOutput(), 3);
        inject(world.second, {0x90, 62, 100}, nowNs());
        inject(world.first, {0x90, 61, 100}, nowNs());
        EXPECT_EQ(recordedNotes(), (std::vector<int>{61}));
        clearReceived(world.selected);
        call("qxSendMIDI", {lingo("[144, 60, 100]")});
        EXPECT_EQ(received(world.selected), (std::vector<Bytes>{{0x90, 60, 100}}));
    }
}

TEST_F(SetupChange, TheSelectedDestinationKeepsTheOutputWhereverItsNumberMoves) {
    ASSERT_EQ(selectedOutput(), 3);
    vm::removeEndpoint(world.early);
    settle();
    EXPECT_EQ(call("qxGetOutputList").result.literal(),
              "[\"Internal Synthesizer\", \"Quill Test Out\"]");
    EXPECT_EQ(selectedOutput(), 2);
    // Selecting its new number is selecting what is selected: nothing is sent.
    clearReceived(world.selected);
    call("qxSetOutput", {Value::integer(2)});
    EXPECT_TRUE(received(world.selected).empty());
    call("qxSendMIDI", {lingo("[144, 64, 100]")});
    EXPECT_EQ(received(world.selected), (std::vector<Bytes>{{0x90, 64, 100}}));
}

TEST_F(SetupChange, APortSwappedForAnotherIsSeenThoughTheCountsStay) {
    inject(world.first, {0x90, 60, 100}, nowNs());  // takes the lock
    EXPECT_EQ(recordedNotes(), (std::vector<int>{60}));
    // The locked source leaves and another joins before the rescan: the counts are as they
    // were, but the lock is released and the new source is connected and heard.
    vm::removeEndpoint(world.first);
    const Source swapped = addSource("Quill Test Keyboard Swapped");
    settle();
    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "2");
    EXPECT_TRUE(vm::isConnected(swapped));
    EXPECT_FALSE(vm::isConnected(world.first));
    inject(swapped, {0x90, 65, 100}, nowNs());
    inject(world.second, {0x90, 66, 100}, nowNs());
    EXPECT_EQ(recordedNotes(), (std::vector<int>{65}));
}

TEST_F(SetupChange, AGoneDestinationHandsTheOutputToTheSynthesizerWithTheSongsSetUp) {
    static platform::synth::RenderProbe probe;
    platform::synth::installRenderProbe(&probe);
    // A song whose third track (channel 3) has its program and volume and a note sounding.
    const Value song = engine().xtra->newObject({Value::integer(3)}).result;
    call("qxSetTrackInstrument", {song, Value::integer(3), Value::integer(40)});
    call("qxSetTrackVolume", {song, Value::integer(3), Value::integer(90)});
    call("qxCreatePart", {song, Value::integer(3), lingo("[1, 1, 1, 0]"),
                          lingo("[[0, 146, 67, 100, 0], [96000, 130, 67, 0, 0]]")});
    clearReceived(world.selected);
    call("qxPlay", {song, lingo("[1, 1, 1, 0]")});
    ASSERT_TRUE(eventually([this] {
        for (const Bytes& m : received(world.selected))
            if (m == Bytes{0x92, 67, 100}) return true;
        return false;
    }));
    const size_t before = probe.events().size();

    vm::removeEndpoint(world.selected);
    settle();
    EXPECT_EQ(selectedOutput(), 1);
    EXPECT_EQ(call("qxGetOutputList").result.literal(),
              "[\"Internal Synthesizer\", \"Quill Test Early\"]");
    // The synthesizer got the channel-1 program of the output switch, then the song's set-up:
    // program and volume of each of its channels; its SoundFont loads as the song plays on, and
    // what it kept from before the load (the engine start's messages) is rendered first.
    std::vector<Bytes> heard;
    ASSERT_TRUE(eventually([&] {
        heard.clear();
        const auto events = probe.events();
        for (size_t i = before; i < events.size(); ++i)
            heard.push_back({events[i].status, events[i].data1, events[i].data2});
        return heard.size() >= 7 && heard.back() == Bytes{0xB2, 7, 90};
    }));
    const size_t handOver = heard.size() - 7;
    EXPECT_EQ(heard[handOver], (Bytes{0xC0, 0, 0}));
    EXPECT_EQ(heard[handOver + 5], (Bytes{0xC2, 40, 0}));
    EXPECT_EQ(heard[handOver + 6], (Bytes{0xB2, 7, 90}));

    // The destination coming back does not take the output back.
    world.selected = addDestination("Quill Test Out");
    settle();
    EXPECT_EQ(selectedOutput(), 1);
    clearReceived(world.selected);
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    EXPECT_TRUE(received(world.selected).empty());
    call("qxStop", {song});
    platform::synth::installRenderProbe(nullptr);
}

}  // namespace
}  // namespace live_test
