// The JACK server dies (SIGKILL) while a song plays to a JACK output and input from a JACK peer
// is recorded: every method keeps answering, playback goes on to the internal synthesizer, and a
// later vnmShutDown still ends the tasks. A server that freezes (SIGSTOP) while a song plays
// holds no shutdown up. A watchdog ends the program when a call hangs.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"
#include "tests/platform/jack_server.h"
#include "tests/playback/child_process.h"
#include "tests/support/test_support.h"

namespace {

using host::Value;
using jack_test::eventually;
using jack_test::portExists;
using testing_support::lingo;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Ends the program when a call takes longer than its bound: a hang fails at once, with the name
// of the call that hung, instead of running into the test's timeout.
class Watchdog {
  public:
    Watchdog() : thread_([this] { watch(); }) { thread_.detach(); }

    template <typename Body>
    auto within(const std::string& what, std::chrono::milliseconds bound, Body body) {
        arm(what, bound);
        auto result = body();
        arm("", std::chrono::milliseconds(0));
        return result;
    }

  private:
    void arm(const std::string& what, std::chrono::milliseconds bound) {
        std::lock_guard<std::mutex> guard(mutex_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + bound;
    }
    [[noreturn]] void watch() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> guard(mutex_);
            if (!what_.empty() && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "HANG: %s did not return within its bound\n", what_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::mutex mutex_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

struct World {
    host::Host* host = nullptr;
    host::Xtra* xtra = nullptr;
    std::unique_ptr<live_test::ChildProcess> monitor;
    std::unique_ptr<live_test::ChildProcess> sequencer;
    Watchdog watchdog;
};

World& world() {
    static World* made = new World;  // never deleted: the Xtra's own instance ends the process
    return *made;
}

Value call(std::string_view method, const std::vector<Value>& args = {}) {
    World& w = world();
    return w.watchdog.within(std::string(method), std::chrono::milliseconds(3000),
                             [&] { return w.xtra->call(method, args).result; });
}

std::string outputPath(const std::string& name) {
    return testing::TempDir() + "/quill-jack-fault-" + std::to_string(getpid()) + "-" + name +
           ".txt";
}

int32_t outputContaining(const std::string& part) {
    const Value list = call("qxGetOutputList");
    for (int32_t i = 1; i <= list.count(); ++i) {
        if (list.at(i).asString().find(part) != std::string::npos) return i;
    }
    return 0;
}

TEST(JackFault, TheServerDyingWhilePlayingAndRecordingLeavesEveryMethodAnswering) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("jack_midiseq")) {
        GTEST_SKIP() << "the JACK programs are not installed";
    }
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    World& w = world();
    w.monitor = std::make_unique<live_test::ChildProcess>(
        std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "quill-fault-monitor"},
        outputPath("monitor"));
    // A quarter-second loop: note 60 at velocity 64, held for 3000 of its 12000 frames.
    w.sequencer = std::make_unique<live_test::ChildProcess>(
        std::vector<std::string>{"jack_midiseq", "quill-fault-sequencer", "12000", "0", "60",
                                 "3000"},
        outputPath("sequencer"));
    ASSERT_TRUE(eventually([] {
        return portExists("quill-fault-monitor:input") && portExists("quill-fault-sequencer:out");
    }));

    setenv("QUILL_MIDI", "jack", 1);
    setenv("QUILL_AUDIO", "null", 1);
    setenv("QUILL_SOUNDFONT", kSoundFont, 1);
    w.host = new host::Host;
    std::string error;
    w.xtra = w.host->loadLinked(host::linkedEntryPoints(), &error);
    ASSERT_NE(w.xtra, nullptr) << error;

    std::atomic<int> handlerCalls{0};
    w.host->setHandler("qxMIDIInWaiting", [&](const std::vector<Value>&) {
        handlerCalls.fetch_add(1);
        return Value();
    });
    const int32_t monitor = outputContaining("quill-fault-monitor");
    ASSERT_GT(monitor, 1) << call("qxGetOutputList").literal();
    call("qxSetOutput", {Value::integer(monitor)});
    call("qxSendInputWaiting", {Value::integer(1)});

    // One bar of eighth notes, looped.
    const Value song = w.xtra->newObject({Value::integer(2)}).result;
    std::string events = "[";
    for (int i = 0; i < 8; ++i) {
        events += (i ? ", [" : "[") + std::to_string(i * 240) + ", 144, " + std::to_string(60 + i) +
                  ", 100, 200]";
    }
    events += "]";
    call("qxCreatePart", {song, Value::integer(1), lingo("[0, 1, 1, 0]"), lingo(events)});
    call("qxSetLocatorL", {song, lingo("[0, 1, 1, 0]")});
    call("qxSetLocatorR", {song, lingo("[1, 1, 1, 0]")});
    call("qxSetLoopState", {song, Value::integer(1)});
    call("qxPlay", {song, lingo("[0, 1, 1, 0]")});

    // Before the fault: the monitor hears the song and the sequencer's notes are recorded.
    ASSERT_TRUE(eventually([&] {
        return w.monitor->output().find("90 3c 64") != std::string::npos;
    })) << w.monitor->output();
    ASSERT_TRUE(eventually([&] { return handlerCalls.load() > 0; }));
    ASSERT_EQ(call("qxGetMIDIIn").kind(), moa::kKindList);

    server.kill();

    // Every method answers, again and again, while the engine finds the server gone.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    int32_t rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        call("qxGetState");
        call("qxGetTick", {song});
        call("qxGetMIDIIn");
        call("qxGetOutputList");
        call("vnmGetNumInputs");
        EXPECT_EQ(call("qxSendMIDI", {lingo("[144, 72, 90]")}).literal(), "0");
        EXPECT_EQ(call("qxSendMIDI", {lingo("[128, 72, 0]")}).literal(), "0");
        call("qxSetOutput", {Value::integer(monitor)});
        call("qxSetTrackMute", {song, Value::integer(1), Value::integer(rounds % 2)});
        call("qxCreatePart",
             {song, Value::integer(2), lingo("[0, 1, 1, 0]"), lingo("[[0, 145, 40, 90, 100]]")});
        call("qxClearTrack", {song, Value::integer(2)});
        if (rounds % 10 == 0) {
            call("qxPanic");
            call("qxStop", {song});
            call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(rounds, 10);

    // The layer has fallen back to its synthesizer: the JACK ports are gone, the song plays on.
    EXPECT_TRUE(eventually([] {
        return call("qxGetOutputList").literal() == "[\"Internal Synthesizer\"]";
    })) << call("qxGetOutputList").literal();
    EXPECT_EQ(call("vnmGetNumInputs").literal(), "0");
    EXPECT_TRUE(eventually([] { return call("qxGetState").literal() == "1"; }));
    const int32_t tick = call("qxGetTick", {song}).asInt();
    EXPECT_TRUE(eventually([&] { return call("qxGetTick", {song}).asInt() != tick; }));
    call("qxSetOutput", {Value::integer(1)});
    EXPECT_EQ(call("qxSendMIDI", {lingo("[144, 60, 100]")}).literal(), "0");

    const Value shutDown = w.watchdog.within("vnmShutDown", std::chrono::milliseconds(10000), [&] {
        return w.xtra->call("vnmShutDown", {}).result;
    });
    EXPECT_EQ(shutDown.literal(), "0");
    EXPECT_EQ(call("qxGetOutputList").literal(), "[]");
    w.host->removeHandler("qxMIDIInWaiting");
    w.sequencer.reset();
    w.monitor.reset();
}

// The server stops (SIGSTOP) while a looping song plays to a peer: it answers no request from
// then on. The shutdown gives up on it within a bound instead of waiting for it without limit.
TEST(JackFault, AFrozenServerHoldsNoShutdownUp) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump")) {
        GTEST_SKIP() << "the JACK programs are not installed";
    }
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    World& w = world();
    w.monitor = std::make_unique<live_test::ChildProcess>(
        std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "quill-frozen-monitor"},
        outputPath("frozen-monitor"));
    ASSERT_TRUE(eventually([] { return portExists("quill-frozen-monitor:input"); }));

    setenv("QUILL_MIDI", "jack", 1);
    setenv("QUILL_AUDIO", "null", 1);
    setenv("QUILL_SOUNDFONT", kSoundFont, 1);
    w.host = new host::Host;
    std::string error;
    w.xtra = w.host->loadLinked(host::linkedEntryPoints(), &error);
    ASSERT_NE(w.xtra, nullptr) << error;
    const int32_t monitor = outputContaining("quill-frozen-monitor");
    ASSERT_GT(monitor, 1) << call("qxGetOutputList").literal();
    call("qxSetOutput", {Value::integer(monitor)});
    const Value song = w.xtra->newObject({Value::integer(1)}).result;
    call("qxCreatePart", {song, Value::integer(1), lingo("[0, 1, 1, 0]"),
                          lingo("[[0, 144, 60, 100, 200], [480, 144, 64, 100, 200]]")});
    call("qxSetLocatorL", {song, lingo("[0, 1, 1, 0]")});
    call("qxSetLocatorR", {song, lingo("[1, 1, 1, 0]")});
    call("qxSetLoopState", {song, Value::integer(1)});
    call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([&] {
        return w.monitor->output().find("90 3c 64") != std::string::npos;
    })) << w.monitor->output();

    server.freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The notes-off of the shutdown go nowhere now; the closing calls are given up on.
    const Value shutDown = w.watchdog.within("vnmShutDown", std::chrono::milliseconds(10000), [&] {
        return w.xtra->call("vnmShutDown", {}).result;
    });
    EXPECT_EQ(shutDown.literal(), "0");
    EXPECT_EQ(call("qxGetOutputList").literal(), "[]");
    server.thaw();
    server.kill();
    w.monitor.reset();
}

}  // namespace
