// The JACK backend against a real server on the dummy driver, with real peers: jack_midiseq as
// a source and jack_midi_dump as a destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/midi_backend.h"
#include "tests/platform/jack_server.h"

namespace {

namespace midi = platform::midi;
using jack_test::eventually;
using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;
using Bytes = std::vector<uint8_t>;

struct Received {
    Bytes bytes;
    uint64_t timeNs;
    void* connectionRef;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Received> packets;
    std::atomic<int> setupChanges{0};

    static void onRead(const platform::midi::PacketList& list, void* connectionRef, void* ref) {
        auto* self = static_cast<Recorder*>(ref);
        std::lock_guard<std::mutex> guard(self->mutex);
        for (uint32_t i = 0; i < list.count; ++i) {
            const auto& p = list.packets[i];
            self->packets.push_back({Bytes(p.bytes, p.bytes + p.length), p.timeNs, connectionRef});
        }
    }
    static void onSetupChanged(void* ref) { static_cast<Recorder*>(ref)->setupChanges++; }

    std::vector<Received> noteOns(uint8_t key) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Received> found;
        for (const Received& r : packets) {
            if (r.bytes.size() == 3 && (r.bytes[0] & 0xF0) == 0x90 && r.bytes[1] == key) {
                found.push_back(r);
            }
        }
        return found;
    }
};

class JackBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"jackd", "jack_midiseq", "jack_midi_dump", "stdbuf"}) {
            if (!jack_test::installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        // With the programs there, a server that does not come up is a failure, not a skip.
        ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
        backend = platform::midi::createBackend("jack");
        ASSERT_STREQ(backend->name(), "jack");
        ASSERT_EQ(backend->createClient("Vantor MIDI", &Recorder::onSetupChanged, &recorder), 0);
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
