// The internal synthesizer's sound server goes away while the engine runs: output 1 stays the
// synthesizer, silent and without a name, so that the destinations keep their numbers and what a
// script sends to output 1 reaches no device it did not choose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/jack_server.h"
#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

host::CallResult call(Engine& engine, std::string_view method,
                      const std::vector<Value>& args = {}) {
    return engine.xtra->call(method, args);
}

std::vector<std::string> outputNames(Engine& engine) {
    std::vector<std::string> names;
    const Value list = call(engine, "qxGetOutputList").result;
    for (int32_t i = 1; i <= list.count(); ++i)
        names.push_back(list.at(i).asString());
    return names;
}

int32_t selectedOutput() {
    engine::EngineLockGuard lock;
    return engine::instance().devices.selectedOutput;
}

bool sentNoteOn(const std::vector<Bytes>& messages, uint8_t key) {
    for (const Bytes& m : messages)
        if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[1] == key && m[2] != 0) return true;
    return false;
}

TEST(SynthLoss, OutputOneStaysTheSynthesizerSilentAndNamelessWhenItsServerGoes) {
    if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    jack_test::JackServer server;  // the synthesizer's sound server, which dies
    ASSERT_TRUE(server.running()) << server.why();
    Destination peer = 0;
    Engine& engine = engineWith([&] {
        setEngineEnvironment();
        setenv("QUILL_AUDIO", "driver:jack", 1);
        setenv("QUILL_JACK_CONNECT", "none", 1);
        peer = addDestination("Quill Test Peer");
    });
    ASSERT_EQ(outputNames(engine),
              (std::vector<std::string>{"Internal Synthesizer", "Quill Test Peer"}));
    ASSERT_EQ(selectedOutput(), 1);

    server.kill();
    ASSERT_TRUE(eventually([&] { return outputNames(engine).size() == 1; },
                           std::chrono::milliseconds(10000)));
    // The list leaves the nameless synthesizer out; the numbers stay: 1 the synthesizer, still
    // selected, 2 the peer.
    EXPECT_EQ(outputNames(engine), (std::vector<std::string>{"Quill Test Peer"}));
    EXPECT_EQ(selectedOutput(), 1);
    call(engine, "qxSendMIDI", {lingo("[144, 60, 100]")});
    call(engine, "qxSendMIDI", {lingo("[128, 60, 0]")});
    settle();
    EXPECT_FALSE(sentNoteOn(received(peer), 60)) << "output 1 reached the peer";

    call(engine, "qxSetOutput", {Value::integer(2)});
    EXPECT_EQ(selectedOutput(), 2);
    call(engine, "qxSendMIDI", {lingo("[144, 61, 100]")});
    call(engine, "qxSendMIDI", {lingo("[128, 61, 0]")});
    settle();
    EXPECT_TRUE(sentNoteOn(received(peer), 61)) << "output 2 is not the peer";
    call(engine, "qxSetOutput", {Value::integer(1)});
    EXPECT_EQ(selectedOutput(), 1);
}

}  // namespace
}  // namespace live_test
