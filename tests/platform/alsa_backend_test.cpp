// The ALSA sequencer backend, where the machine has a sequencer: two clients of ours talk to
// each other through it. Elsewhere every case is reported as skipped.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/midi_backend.h"
#include "tests/support/backend_recorder.h"

namespace {

using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;
using Bytes = std::vector<uint8_t>;

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct Client : testing_support::BackendRecorder {
    std::unique_ptr<platform::midi::MidiBackend> backend;

    void open(const std::string& name) {
        backend = platform::midi::createBackend("alsa");
        ASSERT_STREQ(backend->name(), "alsa");
        auto* recorder = static_cast<testing_support::BackendRecorder*>(this);
        ASSERT_EQ(backend->createClient(name.c_str(), &onSetupChanged, recorder), 0);
        ASSERT_EQ(backend->createInputPort((name + " in").c_str(), &onRead, recorder), 0);
        ASSERT_EQ(backend->createOutputPort((name + " out").c_str()), 0);
    }

    Endpoint destinationNamed(const std::string& name) {
        const int32_t count = backend->destinationCount();
        for (int32_t i = 0; i < count; ++i) {
            const Endpoint d = backend->destination(i);
            if (backend->destinationName(d) == name) return d;
        }
        return kNoEndpoint;
    }

    // Connects every source, each with the source itself as reference.
    void connectAll() {
        const int32_t count = backend->sourceCount();
        for (int32_t i = 0; i < count; ++i) {
            const Endpoint s = backend->source(i);
            backend->connectSource(s, reinterpret_cast<void*>(static_cast<uintptr_t>(s)));
        }
    }
};

class AlsaBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/dev/snd/seq", F_OK) != 0) {
            GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
        }
        ours.open("Vantor MIDI");
    }
    Client ours;
    Client peer;
};

TEST_F(AlsaBackend, AClientThatAppearsIsASetupChangeWithASourceAndADestination) {
    const int32_t sources = ours.backend->sourceCount();
    const int32_t destinations = ours.backend->destinationCount();
    const int before = ours.setupChanges.load();
    peer.open("Peer");
    EXPECT_TRUE(eventually([&] { return ours.setupChanges.load() > before; }));
    EXPECT_EQ(ours.backend->sourceCount(), sources + 1);
    EXPECT_EQ(ours.backend->destinationCount(), destinations + 1);
    EXPECT_NE(ours.destinationNamed("Peer:Peer in"), kNoEndpoint);
    EXPECT_EQ(ours.destinationNamed("Vantor MIDI:Vantor MIDI in"), kNoEndpoint)
        << "our own ports are not listed";
}

TEST_F(AlsaBackend, MessagesTravelBothWaysWithTheSourceKnown) {
    peer.open("Peer");
    ASSERT_TRUE(eventually([&] { return ours.destinationNamed("Peer:Peer in") != kNoEndpoint; }));
    ASSERT_TRUE(eventually(
        [&] { return peer.destinationNamed("Vantor MIDI:Vantor MIDI in") != kNoEndpoint; }));
    ours.connectAll();
    peer.connectAll();

    const uint8_t noteOn[] = {0x92, 0x40, 0x7F};
    const uint8_t program[] = {0xC1, 0x09};
    ASSERT_EQ(peer.backend->send(peer.destinationNamed("Vantor MIDI:Vantor MIDI in"), noteOn, 3),
              0);
    ASSERT_EQ(ours.backend->send(ours.destinationNamed("Peer:Peer in"), program, 2), 0);
    ASSERT_TRUE(eventually([&] { return !ours.packets().empty() && !peer.packets().empty(); }));
    const auto atOurs = ours.packets();
    EXPECT_EQ(atOurs[0].bytes, (Bytes{0x92, 0x40, 0x7F}));
    EXPECT_NE(atOurs[0].connectionRef, nullptr) << "the connection reference of the peer's output";
    EXPECT_EQ(peer.packets()[0].bytes, (Bytes{0xC1, 0x09}));
}

// While the engine holds our reader up (it waits for the engine lock), a burst of input waits in
// the sequencer for it; the sequencer throws away a client's whole input when it overflows.
TEST_F(AlsaBackend, ABurstOfInputWaitsWhileTheReaderIsHeldUp) {
    peer.open("Peer");
    ASSERT_TRUE(eventually(
        [&] { return peer.destinationNamed("Vantor MIDI:Vantor MIDI in") != kNoEndpoint; }));
    ours.connectAll();
    const Endpoint oursIn = peer.destinationNamed("Vantor MIDI:Vantor MIDI in");
    constexpr int kBurst = 1000;
    int sent = 0;
    {
        std::unique_lock<std::mutex> holdUp(ours.mutex);
        for (int i = 0; i < kBurst; ++i) {
            const uint8_t noteOn[] = {0x90, static_cast<uint8_t>(i % 128), 100};
            if (peer.backend->send(oursIn, noteOn, 3) == 0) ++sent;
        }
    }
    EXPECT_EQ(sent, kBurst);
    EXPECT_TRUE(eventually([&] { return ours.packets().size() >= static_cast<size_t>(kBurst); }));
    const auto got = ours.packets();
    ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)].bytes,
                  (Bytes{0x90, static_cast<uint8_t>(i % 128), 100}))
            << i;
        if (HasFailure()) break;
    }
}

// A peer that reads only after our client has gone: a burst that fits its input (200 events by
// default) is all there, in the order sent.
TEST_F(AlsaBackend, EverySendThatSucceedsArrivesThoughTheClientClosesAtOnce) {
    snd_seq_t* peerSeq = nullptr;
    ASSERT_EQ(snd_seq_open(&peerSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
    snd_seq_set_client_name(peerSeq, "Slow peer");
    ASSERT_GE(snd_seq_create_simple_port(peerSeq, "in",
                                         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_APPLICATION),
              0);
    ASSERT_TRUE(eventually([&] { return ours.destinationNamed("Slow peer:in") != kNoEndpoint; }));
    const Endpoint peerIn = ours.destinationNamed("Slow peer:in");
    std::vector<int> sent;
    for (int i = 0; i < 150; ++i) {
        const uint8_t noteOn[] = {0x90, static_cast<uint8_t>(i % 128),
                                  static_cast<uint8_t>(1 + i % 127)};
        if (ours.backend->send(peerIn, noteOn, 3) == 0)
            sent.push_back(i % 128 * 1000 + 1 + i % 127);
    }
    ours.backend->flush(peerIn);
    ours.backend->disposeClient();
    ours.backend.reset();
    EXPECT_EQ(sent.size(), 150u);
    std::vector<int> received;
    snd_seq_event_t* event = nullptr;
    for (int idle = 0; idle < 50;) {
        if (snd_seq_event_input(peerSeq, &event) >= 0 && event) {
            if (event->type == SND_SEQ_EVENT_NOTEON) {
                received.push_back(event->data.note.note * 1000 + event->data.note.velocity);
            }
        } else {
            ++idle;
            usleep(2000);
        }
    }
    snd_seq_close(peerSeq);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "what arrived is what was sent, in its order";
}

}  // namespace
