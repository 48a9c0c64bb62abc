// The in-process backend: endpoints, setup changes, injected input with its time stamps and
// connection references, what destinations receive, and the end of callbacks at dispose.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/virtual/virtual_midi.h"
#include "tests/support/backend_recorder.h"

namespace {

namespace midi = platform::midi;
namespace vm = platform::midi::virtual_midi;
using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;
using Bytes = std::vector<uint8_t>;

using Recorder = testing_support::BackendRecorder;

class VirtualMidi : public ::testing::Test {
  protected:
    void SetUp() override {
        vm::removeAllEndpoints();
        ASSERT_TRUE(vm::waitIdle());
        backend = vm::createVirtualBackend();
        ASSERT_EQ(backend->createClient("Test client", &Recorder::onSetupChanged, &recorder), 0);
        ASSERT_EQ(backend->createInputPort("in", &Recorder::onRead, &recorder), 0);
        ASSERT_EQ(backend->createOutputPort("out"), 0);
    }
    void TearDown() override {
        backend.reset();
        vm::removeAllEndpoints();
    }

    Recorder recorder;
    std::unique_ptr<platform::midi::MidiBackend> backend;
};

TEST_F(VirtualMidi, EndpointsAreListedInCreationOrderAndAnnounced) {
    EXPECT_EQ(backend->sourceCount(), 0);
    EXPECT_EQ(backend->destinationCount(), 0);
    const Endpoint keys = vm::createSource("Keys");
    const Endpoint pads = vm::createSource("Pads");
    const Endpoint synthA = vm::createDestination("Synth A");
    const Endpoint unnamed = vm::createDestination("");
    ASSERT_TRUE(vm::waitIdle());
    EXPECT_EQ(recorder.setupChanges.load(), 4);

    EXPECT_EQ(backend->sourceCount(), 2);
    EXPECT_EQ(backend->source(0), keys);
    EXPECT_EQ(backend->source(1), pads);
    EXPECT_EQ(backend->source(2), kNoEndpoint);
    EXPECT_EQ(backend->source(-1), kNoEndpoint);
    EXPECT_EQ(backend->destinationCount(), 2);
    EXPECT_EQ(backend->destination(0), synthA);
    EXPECT_EQ(backend->destination(1), unnamed);
    EXPECT_EQ(backend->destinationName(synthA), "Synth A");
    EXPECT_EQ(backend->destinationName(unnamed), std::nullopt);
    EXPECT_EQ(backend->destinationName(keys), std::nullopt) << "a source is no destination";

    EXPECT_TRUE(vm::removeEndpoint(keys));
    EXPECT_FALSE(vm::removeEndpoint(keys));
    vm::notifySetupChanged();
    ASSERT_TRUE(vm::waitIdle());
    EXPECT_EQ(recorder.setupChanges.load(), 6);
    EXPECT_EQ(backend->sourceCount(), 1);
    EXPECT_EQ(backend->source(0), pads);
    EXPECT_EQ(backend->destinationName(synthA), "Synth A");
}

TEST_F(VirtualMidi, InputReachesConnectedSourcesOnlyWithTimeStampAndReference) {
    const Endpoint keys = vm::createSource("Keys");
    const Endpoint pads = vm::createSource("Pads");
    int keysRef = 0;
    ASSERT_EQ(backend->connectSource(keys, &keysRef), 0);
    EXPECT_TRUE(vm::isConnected(keys));
    EXPECT_FALSE(vm::isConnected(pads));

    ASSERT_TRUE(vm::inject(keys, {0x90, 60, 100}, 1234567));
    ASSERT_TRUE(vm::inject(pads, {0x90, 61, 100}, 1234568));  // not connected: nobody hears it
    ASSERT_TRUE(
        vm::inject(keys, {{{0xB0, 64, 127}, 2000000}, {{0xC0, 5}, 2000001}, {{}, 2000002}}));
    ASSERT_TRUE(vm::waitIdle());
    auto lists = recorder.take();
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].bytes, (Bytes{0x90, 60, 100}));
    EXPECT_EQ(lists[0][0].timeNs, 1234567u);
    EXPECT_EQ(lists[0][0].connectionRef, &keysRef);
    EXPECT_NE(lists[0][0].thread, std::this_thread::get_id()) << "delivered on a receive thread";
    ASSERT_EQ(lists[1].size(), 3u) << "one packet list per injection";
    EXPECT_EQ(lists[1][1].bytes, (Bytes{0xC0, 5}));
    EXPECT_EQ(lists[1][1].timeNs, 2000001u);
    EXPECT_TRUE(lists[1][2].bytes.empty());

    ASSERT_EQ(backend->disconnectSource(keys), 0);
    EXPECT_EQ(backend->disconnectSource(keys), midi::kNoSuchEndpoint);
    EXPECT_FALSE(vm::isConnected(keys));
    ASSERT_TRUE(vm::inject(keys, {0x80, 60, 0}, 3000000));
    ASSERT_TRUE(vm::waitIdle());
    EXPECT_TRUE(recorder.take().empty());

    EXPECT_FALSE(vm::inject(kNoEndpoint, {0x90, 1, 1}, 0));
    EXPECT_FALSE(vm::inject(vm::createDestination("D"), {0x90, 1, 1}, 0)) << "not a source";
    EXPECT_FALSE(vm::inject(keys, Bytes(70000, 0xF8), 0)) << "longer than a packet can be";
    EXPECT_EQ(backend->connectSource(9999999, nullptr), midi::kNoSuchEndpoint);
}

TEST_F(VirtualMidi, DestinationsRecordWhatWasSentWithTheSendTime) {
    const Endpoint a = vm::createDestination("A");
    const Endpoint b = vm::createDestination("B");
    const uint64_t before = platform::engineClock().nowNs() / 1000;
    const uint8_t noteOn[] = {0x90, 64, 90};
    const uint8_t program[] = {0xC3, 7};
    ASSERT_EQ(backend->send(a, noteOn, 3), 0);
    ASSERT_EQ(backend->send(a, program, 2), 0);
    ASSERT_EQ(backend->send(b, noteOn, 1), 0);
    const uint64_t after = platform::engineClock().nowNs() / 1000;
    const auto received = vm::received(a);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].bytes, (Bytes{0x90, 64, 90}));
    EXPECT_EQ(received[1].bytes, (Bytes{0xC3, 7}));
    EXPECT_GE(received[0].timeUs, before);
    EXPECT_LE(received[1].timeUs, after);
    EXPECT_LE(received[0].timeUs, received[1].timeUs);
    EXPECT_EQ(vm::received(b).size(), 1u);

    EXPECT_EQ(backend->send(9999999, noteOn, 3), midi::kNoSuchEndpoint);
    EXPECT_EQ(backend->send(a, noteOn, 0), midi::kBadMessage);
    vm::clearReceived(a);
    EXPECT_TRUE(vm::received(a).empty());
    ASSERT_TRUE(vm::removeEndpoint(b));
    EXPECT_EQ(backend->send(b, noteOn, 3), midi::kNoSuchEndpoint)
        << "a removed destination receives nothing";
    EXPECT_EQ(vm::received(b).size(), 1u) << "but keeps its record";
    backend->disposeOutputPort();
    EXPECT_EQ(backend->send(a, noteOn, 3), midi::kNoPort);
}

TEST_F(VirtualMidi, FakeEngineClockStampsTheSends) {
    struct Fixed : platform::Clock {
        uint64_t nowNs() override { return 42000000; }
        void sleepUntilNs(uint64_t) override {}
    } fixed;
    const Endpoint a = vm::createDestination("A");
    platform::setEngineClock(&fixed);
    const uint8_t clock[] = {0xF8};
    EXPECT_EQ(backend->hostTimeNs(), 42000000u);
    EXPECT_EQ(backend->send(a, clock, 1), 0);
    platform::setEngineClock(nullptr);
    ASSERT_EQ(vm::received(a).size(), 1u);
    EXPECT_EQ(vm::received(a)[0].timeUs, 42000u);
}

TEST_F(VirtualMidi, NoCallbackAfterDisposeAndEveryClientHearsSetupChanges) {
    Recorder second;
    auto other = vm::createVirtualBackend();
    ASSERT_EQ(other->createClient("Second", &Recorder::onSetupChanged, &second), 0);
    EXPECT_EQ(other->createClient("Again", &Recorder::onSetupChanged, &second),
              midi::kAlreadyCreated);
    EXPECT_EQ(vm::clientCount(), 2);
    const Endpoint keys = vm::createSource("Keys");
    ASSERT_TRUE(vm::waitIdle());
    EXPECT_EQ(recorder.setupChanges.load(), 1);
    EXPECT_EQ(second.setupChanges.load(), 1);

    ASSERT_EQ(backend->connectSource(keys, nullptr), 0);
    for (int i = 0; i < 200; ++i)
        vm::inject(keys, {0x90, 60, 1}, 0);
    backend->disposeClient();
    // A delivery already running on the receive thread may finish; nothing starts afterwards.
    ASSERT_TRUE(vm::waitIdle());
    recorder.take();
    vm::createSource("Late");
    vm::inject(keys, {0x90, 60, 1}, 0);
    ASSERT_TRUE(vm::waitIdle());
    EXPECT_TRUE(recorder.take().empty()) << "delivered after dispose";
    EXPECT_EQ(recorder.setupChanges.load(), 1);
    EXPECT_EQ(second.setupChanges.load(), 2);
    EXPECT_FALSE(vm::isConnected(keys));
    EXPECT_EQ(vm::clientCount(), 1);
    EXPECT_EQ(backend->createInputPort("in", &Recorder::onRead, &recorder), midi::kNoClient);
}

}  // namespace
