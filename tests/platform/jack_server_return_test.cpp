// The JACK backend follows a server that comes and goes: one that starts after the client was
// made is found, and one that dies and starts again is joined anew, with its ports listed under
// endpoints of their own. Against a real server on the dummy driver, with jack_midi_dump peers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/backend_error.h"
#include "platform/midi/midi_backend.h"
#include "tests/platform/jack_server.h"
#include "tests/support/backend_recorder.h"

namespace {

using jack_test::eventually;
using platform::midi::Endpoint;
using platform::midi::kNoEndpoint;

// The destination of that name among the backend's, or none.
Endpoint destinationNamed(platform::midi::MidiBackend& backend, const std::string& name) {
    const int32_t count = backend.destinationCount();
    for (int32_t i = 0; i < count; ++i) {
        const Endpoint d = backend.destination(i);
        if (backend.destinationName(d) == name) return d;
    }
    return kNoEndpoint;
}

// A jack_midi_dump peer named name and what it printed.
struct Dump {
    Dump(jack_test::JackServer& server, const std::string& name)
        : path("/tmp/quill-return-" + std::to_string(getpid()) + "-" + name + ".txt"),
          process(server.peer({"stdbuf", "-oL", "jack_midi_dump", name}, path)) {}
    ~Dump() {
        process.reset();
        std::remove(path.c_str());
    }
    bool heard(const std::string& message) const {
        return jack_test::readFile(path).find(message) != std::string::npos;
    }
    std::string path;
    std::unique_ptr<jack_test::Process> process;
};

// Sends a note to the destination until the peer hears it: a port takes connections only once
// its client runs, a moment after it is listed.
bool reaches(platform::midi::MidiBackend& backend, Endpoint destination, const Dump& dump,
             uint8_t key) {
    const uint8_t on[] = {0x90, key, 100};
    const uint8_t off[] = {0x80, key, 0};
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "90 %02x 64", key);
    return eventually(
        [&] {
            backend.send(destination, on, 3);
            backend.send(destination, off, 3);
            backend.flush(destination);
            return dump.heard(wanted);
        },
        std::chrono::milliseconds(10000));
}

TEST(JackServerReturn, AServerStartedLaterIsUsedAndOneThatReturnsIsJoinedAgain) {
    for (const char* program : {"jackd", "jack_midi_dump", "stdbuf"}) {
        if (!jack_test::installed(program)) GTEST_SKIP() << program << " is not installed";
    }
    jack_test::JackServer server(jack_test::JackServer::kPlain,
                                 jack_test::JackServer::kComesAndGoes);
    ASSERT_TRUE(server.running()) << server.why();
    server.end();  // its name stays the one this process asks for

    // No server: the client waits for one, with its ports, and lists nothing.
    testing_support::BackendRecorder recorder;
    std::unique_ptr<platform::midi::MidiBackend> backend = platform::midi::createBackend("jack");
    ASSERT_STREQ(backend->name(), "jack");
    ASSERT_EQ(backend->createClient("Vantor MIDI", &recorder.onSetupChanged, &recorder), 0);
    ASSERT_EQ(backend->createInputPort("Vantor MIDI Input port", &recorder.onRead, &recorder), 0);
    ASSERT_EQ(backend->createOutputPort("Vantor MIDI Output port"), 0);
    EXPECT_EQ(backend->destinationCount(), 0);
    EXPECT_EQ(backend->sourceCount(), 0);
    const uint8_t note[] = {0x90, 60, 100};
    EXPECT_EQ(backend->send(1, note, 3), platform::midi::kNoPort);

    Endpoint before = kNoEndpoint;
    for (const char* round : {"started later", "started again"}) {
        SCOPED_TRACE(round);
        const int changes = recorder.setupChanges.load();
        ASSERT_TRUE(server.restart()) << server.why();
        Dump dump(server, "quill-returning");
        Endpoint found = kNoEndpoint;
        ASSERT_TRUE(eventually(
            [&] { return (found = destinationNamed(*backend, "quill-returning:input")) != 0; },
            std::chrono::milliseconds(15000)));
        EXPECT_GT(recorder.setupChanges.load(), changes) << "the engine is told to rescan";
        EXPECT_NE(found, before) << "a port of a new server is a new endpoint";
        EXPECT_TRUE(reaches(*backend, found, dump, 60));
        // Our own ports are there again under their names: a source's port sees us.
        EXPECT_TRUE(jack_test::portExists("Vantor MIDI:Vantor MIDI Input port"));
        EXPECT_TRUE(jack_test::portExists("Vantor MIDI:Vantor MIDI Output port"));

        const int beforeEnd = recorder.setupChanges.load();
        server.end();
        EXPECT_TRUE(eventually([&] { return backend->destinationCount() == 0; }));
        EXPECT_TRUE(eventually([&] { return recorder.setupChanges.load() > beforeEnd; }));
        EXPECT_EQ(backend->destinationName(found), std::nullopt);
        EXPECT_EQ(backend->send(found, note, 3), platform::midi::kNoPort);
        before = found;
        // The library cleans up the clients of a server that went away when any client of the
        // process opens next: the backend closes its own first, and the restart's probe waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    backend->disposeClient();
}

}  // namespace
