// The JACK backend against a real server on the dummy driver, with real peers: jack_midiseq as
// a source, jack_midi_dump and a client of the test's own (which keeps each message's frame) as
// destinations.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/midi_backend.h"
#include "tests/platform/jack_server.h"
#include "tests/support/backend_recorder.h"

namespace {

namespace midi = platform::midi;
using jack_test::eventually;
using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;
using Bytes = std::vector<uint8_t>;

using Received = testing_support::DeliveredPacket;
using Recorder = testing_support::BackendRecorder;

// A destination of the test's own: a JACK client whose process callback keeps every message
// that reaches its input port with the frame it arrived at.
class FramePeer {
  public:
    struct Message {
        jack_nframes_t frame;
        uint32_t cycle;  // the peer's process call it came in
        uint8_t size;
        uint8_t bytes[3];
    };
    static constexpr size_t kCapacity = 1 << 15;  // every message of a test, kept

    explicit FramePeer(const char* name) : messages_(new Message[kCapacity]), client_(name) {
        if (!client_.ready()) return;
        jack_client_t* client = client_.get();
        port_ = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &FramePeer::process, this);
        jack_set_xrun_callback(client, &FramePeer::xrun, this);
        if (!port_ || jack_activate(client) != 0) client_.close();
    }
    // The client goes first: its callbacks use what the peer keeps.
    ~FramePeer() { client_.close(); }
    FramePeer(const FramePeer&) = delete;
    FramePeer& operator=(const FramePeer&) = delete;

    bool ready() const { return client_.ready(); }
    std::string portName() const { return jack_port_name(port_); }
    jack_nframes_t now() const { return jack_frame_time(client_.get()); }
    jack_nframes_t period() const { return jack_get_buffer_size(client_.get()); }
    // What arrived since the last forget. Only the process callback writes the count, so
    // forgetting moves where the test starts to read rather than resetting it under the
    // callback's feet.
    size_t count() const { return count_.load(std::memory_order_acquire) - forgotten_; }
    const Message& at(size_t i) const { return messages_[forgotten_ + i]; }
    void forget() { forgotten_ = count_.load(std::memory_order_acquire); }
    // Waits until nothing has arrived for quiet (what was sent before has all come in or is
    // lost), then forgets it. On a loaded machine a message may come cycles after the flush
    // that was to wait for it.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
        size_t seen = count_.load(std::memory_order_acquire);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto lastChange = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end &&
               std::chrono::steady_clock::now() - lastChange < quiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const size_t now = count_.load(std::memory_order_acquire);
            if (now != seen) lastChange = std::chrono::steady_clock::now();
            seen = now;
        }
        forget();
    }
    // Cycles the server reported as not finished in time. In such a cycle the server may go on
    // before a destination has read its buffer: what was in it is lost, and JACK tells nobody.
    int overruns() const { return overruns_.load(std::memory_order_acquire); }
    // Whether the server overran a cycle since it reported before; its word comes on the
    // library's notification thread, which a loaded machine may run well after the cycle.
    bool overranSince(int before) const {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return overruns() != before;
    }

  private:
    static int xrun(void* arg) {
        static_cast<FramePeer*>(arg)->overruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<FramePeer*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        const jack_nframes_t start = jack_last_frame_time(self->client_.get());
        const uint32_t events = jack_midi_get_event_count(buffer);
        size_t n = self->count_.load(std::memory_order_relaxed);
        for (uint32_t e = 0; e < events && n < kCapacity; ++e) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, e) != 0) continue;
            Message& m = self->messages_[n++];
            m.frame = start + event.time;
            m.cycle = self->cycles_;
            m.size = static_cast<uint8_t>(std::min<size_t>(event.size, 3));
            std::copy(event.buffer, event.buffer + m.size, m.bytes);
        }
        self->count_.store(n, std::memory_order_release);
        ++self->cycles_;
        return 0;
    }

    std::unique_ptr<Message[]> messages_;
    jack_test::TestClient client_;
    jack_port_t* port_ = nullptr;
    std::atomic<size_t> count_{0};
    size_t forgotten_ = 0;  // the test's own
    uint32_t cycles_ = 0;   // the process callback's own
    std::atomic<int> overruns_{0};
};

class JackBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"jackd", "jack_midiseq", "jack_midi_dump", "stdbuf"}) {
            if (!jack_test::installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        // With the programs there, a server that does not come up is a failure, not a skip.
        ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
        // A server busy on a loaded machine may refuse a client for a moment (the backend's
        // probe, then its client): try for a while.
        eventually([&] {
            backend = platform::midi::createBackend("jack");
            return std::string(backend->name()) == "jack";
        });
        ASSERT_STREQ(backend->name(), "jack");
        ASSERT_TRUE(eventually([&] {
            return backend->createClient("Vantor MIDI", &Recorder::onSetupChanged, &recorder) == 0;
        })) << "the backend's client could not be opened";
        ASSERT_EQ(backend->createInputPort("Vantor MIDI Input port", &Recorder::onRead, &recorder),
                  0);
        ASSERT_EQ(backend->createOutputPort("Vantor MIDI Output port"), 0);
    }
    void TearDown() override {
        if (backend) backend->disposeClient();
    }

    // The endpoint whose name is given, once it shows up.
    Endpoint waitForDestination(const std::string& name) {
        Endpoint found = kNoEndpoint;
        eventually([&] {
            const int32_t count = backend->destinationCount();
            for (int32_t i = 0; i < count; ++i) {
                const Endpoint d = backend->destination(i);
                if (backend->destinationName(d) == name) found = d;
            }
            return found != kNoEndpoint;
        });
        return found;
    }

    // Sources carry no name in the interface; a new one is told by appearing.
    Endpoint waitForNewSource(const std::vector<Endpoint>& known) {
        Endpoint found = kNoEndpoint;
        eventually([&] {
            const int32_t count = backend->sourceCount();
            for (int32_t i = 0; i < count; ++i) {
                const Endpoint s = backend->source(i);
                if (std::find(known.begin(), known.end(), s) == known.end()) found = s;
            }
            return found != kNoEndpoint;
        });
        return found;
    }

    std::vector<Endpoint> currentSources() {
        std::vector<Endpoint> sources;
        const int32_t count = backend->sourceCount();
        for (int32_t i = 0; i < count; ++i)
            sources.push_back(backend->source(i));
        return sources;
    }

    std::string outputFile(const std::string& what) {
        return "/tmp/quill-jack-" + std::to_string(getpid()) + "-" + what + ".txt";
    }

    Recorder recorder;
    std::unique_ptr<platform::midi::MidiBackend> backend;
};

TEST_F(JackBackend, SendsReachJackMidiDumpWithTheirBytes) {
    const std::string dumpFile = outputFile("dump");
    auto dump = jack_test::server().peer({"stdbuf", "-oL", "jack_midi_dump", "monitor"}, dumpFile);
    ASSERT_TRUE(dump->started());
    const Endpoint monitor = waitForDestination("monitor:input");
    ASSERT_NE(monitor, kNoEndpoint) << "jack_midi_dump's port never showed up";
    EXPECT_EQ(backend->destinationName(monitor), "monitor:input");

    const uint8_t noteOn[] = {0x91, 0x3C, 0x64};
    const uint8_t program[] = {0xC0, 0x05};
    const uint8_t noteOff[] = {0x81, 0x3C, 0x00};
    // The port is listed as soon as it is registered, but takes connections only once its
    // client is active, and the peer prints only once it runs: repeat a marker until it shows.
    const uint8_t marker[] = {0xB0, 0x7B, 0x00};
    ASSERT_TRUE(eventually([&] {
        backend->send(monitor, marker, 3);
        return eventually(
            [&] { return jack_test::readFile(dumpFile).find("b0 7b 00") != std::string::npos; },
            std::chrono::milliseconds(300));
    })) << "jack_midi_dump never printed what we sent";
    ASSERT_EQ(backend->send(monitor, noteOn, 3), 0);
    ASSERT_EQ(backend->send(monitor, program, 2), 0);
    ASSERT_EQ(backend->send(monitor, noteOff, 3), 0);
    std::string seen;
    EXPECT_TRUE(eventually([&] {
        seen = jack_test::readFile(dumpFile);
        return seen.find("81 3c 00") != std::string::npos;
    })) << seen;
    const size_t on = seen.find("91 3c 64");
    const size_t change = seen.find("c0 05");
    const size_t off = seen.find("81 3c 00");
    ASSERT_NE(on, std::string::npos) << seen;
    ASSERT_NE(change, std::string::npos) << seen;
    EXPECT_LT(on, change);
    EXPECT_LT(change, off);

    EXPECT_EQ(backend->send(monitor, noteOn, 0), midi::kBadMessage);
    EXPECT_EQ(backend->send(monitor, noteOn, 4), midi::kBadMessage)
        << "one short message at a time";
    EXPECT_EQ(backend->send(987654321, noteOn, 3), midi::kNoSuchEndpoint);
    dump.reset();
    std::remove(dumpFile.c_str());
}

// Connects our output to the peer: a marker is sent until it arrives (the port takes connections
// only once both clients run), then what arrived is forgotten.
Endpoint connectTo(platform::midi::MidiBackend& backend, Endpoint destination, FramePeer& peer) {
    const uint8_t marker[] = {0xB0, 0x7B, 0x00};
    const bool arrived = eventually([&] {
        backend.send(destination, marker, 3);
        return eventually([&] { return peer.count() > 0; }, std::chrono::milliseconds(200));
    });
    backend.flush(destination);
    peer.settle();  // markers sent before the one that came may still be on their way
    return arrived ? destination : kNoEndpoint;
}

// Whether the first count messages the peer got since it last forgot are what was sent: all of
// it, once, in order.
// After a cycle the server overran JACK may have dropped a buffer or let the peer read a stale
// one again, so then only each of the peer's cycles need hold messages sent, in their order.
testing::AssertionResult arrivedInOrder(const FramePeer& peer, size_t count,
                                        const std::vector<Bytes>& sent, bool overran) {
    std::map<Bytes, size_t> indexOf;
    for (size_t k = 0; k < sent.size(); ++k)
        indexOf.emplace(sent[k], k);
    if (!overran && count != sent.size())
        return testing::AssertionFailure() << count << " of " << sent.size() << " arrived";
    size_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        const FramePeer::Message& m = peer.at(i);
        const auto found = indexOf.find(Bytes(m.bytes, m.bytes + m.size));
        if (found == indexOf.end())
            return testing::AssertionFailure() << "message " << i << " was never sent";
        const bool sameCycle = i > 0 && peer.at(i - 1).cycle == m.cycle;
        const bool inOrder = overran ? !sameCycle || found->second > previous : found->second == i;
        if (!inOrder)
            return testing::AssertionFailure()
                   << "message " << i << " is the " << found->second << "th sent, out of order";
        previous = found->second;
    }
    return testing::AssertionSuccess();
}

// A message goes out one period after it was sent, at the same place in the period: the latency
// is constant. Measured at the peer in frames against the frame clock around each send. A cycle
// the server overran may lose what was in it and runs late, so an attempt with one says nothing
// about the latency and another is made; what arrived keeps the order all the same.
TEST_F(JackBackend, MessagesArriveOnePeriodAfterTheirSend) {
    FramePeer peer("quill-frame-peer");
    ASSERT_TRUE(peer.ready());
    const Endpoint destination = connectTo(*backend, waitForDestination(peer.portName()), peer);
    ASSERT_NE(destination, kNoEndpoint);
    const jack_nframes_t period = peer.period();
    constexpr int kSends = 16;
    std::vector<Bytes> sent;
    for (int i = 0; i < kSends; ++i)
        sent.push_back(Bytes{0x90, static_cast<uint8_t>(40 + i), 0x64});
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        peer.settle();
        const int overrunsBefore = peer.overruns();
        std::vector<jack_nframes_t> before(kSends);
        std::vector<jack_nframes_t> after(kSends);
        for (int i = 0; i < kSends; ++i) {
            before[i] = peer.now();
            ASSERT_EQ(backend->send(destination, sent[i].data(), 3), 0);
            after[i] = peer.now();
            // Not a whole number of periods, so the sends fall at different places in a period.
            std::this_thread::sleep_for(std::chrono::microseconds(7300));
        }
        backend->flush(destination);
        const size_t count = peer.count();
        const bool overran = peer.overranSince(overrunsBefore);
        ASSERT_TRUE(arrivedInOrder(peer, count, sent, overran)) << "when flush returned";
        if (overran) continue;
        // Never early. Late by more than the send took only where the machine held the server
        // or our clock back, so most, not all, come one period after; none a period later.
        int onTime = 0;
        for (int i = 0; i < kSends; ++i) {
            const FramePeer::Message& m = peer.at(static_cast<size_t>(i));
            const auto latest = static_cast<int64_t>(after[i] - before[i]);
            const auto latency = static_cast<int64_t>(m.frame - before[i]);
            EXPECT_GE(latency, static_cast<int64_t>(period) - 2) << "never early: " << i;
            if (latency <= static_cast<int64_t>(period) + latest + 2) ++onTime;
        }
        EXPECT_GE(onTime, kSends / 2) << "most messages arrive exactly one period after their send";
        return;
    }
    GTEST_SKIP() << "the server overran a cycle in every attempt";
}

// More than a period's buffer holds, sent at once: the rest waits for the following periods, in
// order, and flush waits for the last of them.
TEST_F(JackBackend, ABurstLargerThanAPeriodsBufferArrivesWholeAndInOrder) {
    FramePeer peer("quill-burst-peer");
    ASSERT_TRUE(peer.ready());
    const Endpoint destination = connectTo(*backend, waitForDestination(peer.portName()), peer);
    ASSERT_NE(destination, kNoEndpoint);
    constexpr size_t kBurst = 4000;  // a period's buffer holds about 2700 short messages
    const auto bytesOf = [](size_t i) {
        return Bytes{static_cast<uint8_t>(0x90 | (i / 128 % 16)), static_cast<uint8_t>(i % 128),
                     static_cast<uint8_t>(1 + i % 127)};
    };
    std::vector<Bytes> sent;
    for (size_t i = 0; i < kBurst; ++i)
        sent.push_back(bytesOf(i));
    // A cycle the server overran may lose or repeat a buffer without anyone being told; such an
    // attempt must still keep the order within each cycle, and another one is made.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        // The tail of an attempt the server overran may come after its flush returned.
        peer.settle();
        const int overrunsBefore = peer.overruns();
        for (size_t i = 0; i < kBurst; ++i)
            ASSERT_EQ(backend->send(destination, sent[i].data(), 3), 0) << i;
        backend->flush(destination);
        const size_t count = peer.count();
        const bool overran = peer.overranSince(overrunsBefore);
        ASSERT_TRUE(arrivedInOrder(peer, count, sent, overran)) << "when flush returned";
        if (!overran) return;
    }
    GTEST_SKIP() << "the server overran a cycle in every attempt";
}

// What is queued goes where it was sent: to the old destination before the output moves, and
// out before the port closes.
TEST_F(JackBackend, QueuedMessagesGoOutBeforeAMoveOrAClose) {
    FramePeer first("quill-first-peer");
    FramePeer second("quill-second-peer");
    ASSERT_TRUE(first.ready() && second.ready());
    const Endpoint one = connectTo(*backend, waitForDestination(first.portName()), first);
    const Endpoint two = connectTo(*backend, waitForDestination(second.portName()), second);
    ASSERT_NE(one, kNoEndpoint);
    ASSERT_NE(two, kNoEndpoint);
    first.forget();
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t allNotesOff[] = {static_cast<uint8_t>(0xB0 | channel), 123, 0};
        ASSERT_EQ(backend->send(one, allNotesOff, 3), 0);
    }
    const uint8_t note[] = {0x90, 0x3E, 0x64};
    ASSERT_EQ(backend->send(two, note, 3), 0);
    for (uint8_t key = 0; key < 100; ++key) {
        const uint8_t off[] = {0x80, key, 0x00};
        ASSERT_EQ(backend->send(two, off, 3), 0);
    }
    backend->disposeOutputPort();  // no flush of ours: closing sends what is queued
    ASSERT_EQ(first.count(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(first.at(i).bytes[0], 0xB0 | i);
    ASSERT_EQ(second.count(), 101u);
    EXPECT_EQ(second.at(0).bytes[1], 0x3E);
    EXPECT_EQ(second.at(100).bytes[1], 99);
}

TEST_F(JackBackend, NotesFromJackMidiseqArriveWithTheirSourceAndSaneTimes) {
    const std::vector<Endpoint> before = currentSources();
    // Two sequencers, a loop of half a second each: C4 from one, C5 from the other.
    auto low = jack_test::server().peer({"jack_midiseq", "Low", "24000", "0", "60", "4000"},
                                        outputFile("low"));
    const Endpoint lowSource = waitForNewSource(before);
    ASSERT_NE(lowSource, kNoEndpoint) << "jack_midiseq's port never showed up";
    auto high = jack_test::server().peer({"jack_midiseq", "High", "24000", "0", "72", "4000"},
                                         outputFile("high"));
    std::vector<Endpoint> withLow = before;
    withLow.push_back(lowSource);
    const Endpoint highSource = waitForNewSource(withLow);
    ASSERT_NE(highSource, kNoEndpoint);

    int lowRef = 0;
    int highRef = 0;
    const uint64_t connectedNs = backend->hostTimeNs();
    ASSERT_EQ(backend->connectSource(lowSource, &lowRef), 0);
    ASSERT_EQ(backend->connectSource(highSource, &highRef), 0);
    ASSERT_TRUE(eventually([&] {
        return recorder.noteOns(60).size() >= 3 && recorder.noteOns(72).size() >= 3;
    })) << "notes from jack_midiseq never arrived";

    const uint64_t nowNs = backend->hostTimeNs();
    for (const auto& [key, ref] : {std::pair<uint8_t, void*>{60, &lowRef}, {72, &highRef}}) {
        SCOPED_TRACE(static_cast<int>(key));
        const std::vector<Received> notes = recorder.noteOns(key);
        uint64_t previous = 0;
        for (const Received& note : notes) {
            EXPECT_EQ(note.bytes, (Bytes{0x90, key, 0x40}));
            EXPECT_EQ(note.connectionRef, ref) << "each source keeps its own reference";
            // On the host clock, after we connected and not in the future.
            EXPECT_GE(note.timeNs + 20000000u, connectedNs);
            EXPECT_LE(note.timeNs, nowNs);
            if (previous != 0) {
                // The loop is half a second of frames; generous bounds, since a dummy-driver
                // server without real-time priority falls behind on a loaded machine.
                EXPECT_GT(note.timeNs - previous, 300000000u);
                EXPECT_LT(note.timeNs - previous, 3000000000u);
            }
            previous = note.timeNs;
        }
    }

    ASSERT_EQ(backend->disconnectSource(lowSource), 0);
    EXPECT_EQ(backend->disconnectSource(lowSource), midi::kNoSuchEndpoint);
    jack_test::eventually([] { return false; }, std::chrono::milliseconds(100));
    const size_t lowCount = recorder.noteOns(60).size();
    ASSERT_TRUE(eventually([&] { return recorder.noteOns(72).size() >= 6; }));
    EXPECT_EQ(recorder.noteOns(60).size(), lowCount) << "a disconnected source still delivers";
    EXPECT_EQ(backend->connectSource(987654321, nullptr), midi::kNoSuchEndpoint);
}

TEST_F(JackBackend, AppearingAndLeavingPortsAreSetupChanges) {
    const int32_t destinations = backend->destinationCount();
    const int changesBefore = recorder.setupChanges.load();
    auto dump = jack_test::server().peer({"jack_midi_dump", "arrival"}, outputFile("arrival"));
    ASSERT_TRUE(eventually([&] { return backend->destinationCount() == destinations + 1; }));
    EXPECT_TRUE(eventually([&] { return recorder.setupChanges.load() > changesBefore; }));
    const int changesWithPeer = recorder.setupChanges.load();
    dump.reset();
    EXPECT_TRUE(eventually([&] { return backend->destinationCount() == destinations; }));
    EXPECT_TRUE(eventually([&] { return recorder.setupChanges.load() > changesWithPeer; }));
    std::remove(outputFile("arrival").c_str());
}

TEST_F(JackBackend, OurOwnPortsAreNeitherSourcesNorDestinations) {
    const int32_t count = backend->destinationCount();
    for (int32_t i = 0; i < count; ++i) {
        const auto name = backend->destinationName(backend->destination(i));
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(name->find("Vantor MIDI:"), std::string::npos) << *name;
    }
}

}  // namespace
