// End to end against a real JACK server with real peers: a sequencer client plays notes into
// the engine, a monitor client shows what the engine sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/playback/child_process.h"
#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

// The server's name comes from a small pool, each name held through a lock file for the life of
// the test program. A server that had to be killed leaves its name registered; the next server
// of the same name takes the entry over, so the machine's few server slots never fill up with
// the names of dead servers.
std::string& serverName() {
    static std::string name;
    return name;
}

bool claimServerName() {
    for (int k = 0; k < 8; ++k) {
        const std::string lockPath = "/tmp/quill-live-jack-" + std::to_string(k) + ".lock";
        const int fd = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // kept open: the lock lasts until exit
            serverName() = "quill-live-" + std::to_string(k);
            return true;
        }
        close(fd);
    }
    return false;
}

// Runs a shell command against our server; its output, or nullopt when it failed. The JACK
// tools can hang in their own client close, so each gets a few seconds and is then killed (the
// callers retry).
std::optional<std::string> jackCommand(const std::string& command) {
    const std::string line = "JACK_DEFAULT_SERVER=" + serverName() +
                             " JACK_NO_START_SERVER=1 timeout -k 1 5 " + command + " 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    return pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

bool portExists(const std::string& port) {
    const std::optional<std::string> ports = jackCommand("jack_lsp");
    return ports && ports->find(port) != std::string::npos;
}

std::string outputPath(const std::string& name) {
    return testing::TempDir() + "/quill-live-" + std::to_string(getpid()) + "-" + name + ".txt";
}

struct JackWorld {
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> monitor;
    std::unique_ptr<ChildProcess> sequencer;
    bool ready = false;
    bool engineStarted = false;
};

JackWorld& world() {
    static JackWorld made;
    return made;
}

Engine& engine() {
    world().engineStarted = true;
    return engineWith([] {
        setEngineEnvironment();
        setenv("QUILL_MIDI", "jack", 1);
    });
}

host::CallResult call(std::string_view method, const std::vector<Value>& args = {}) {
    return engine().xtra->call(method, args);
}

// The server and both peers run before the engine starts, so its first scan finds them; the
// engine's client closes before they end.
class JackEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        JackWorld& w = world();
        if (!eventually([] { return claimServerName(); }, std::chrono::milliseconds(30000))) return;
        setenv("JACK_DEFAULT_SERVER", serverName().c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // The machine admits only a few JACK servers at a time; while other test programs hold
        // them, try again for a while before giving up.
        bool serving = false;
        for (int attempt = 0; attempt < 10 && !serving; ++attempt) {
            w.server = std::make_unique<ChildProcess>(
                std::vector<std::string>{"jackd", "-n", serverName(), "-r", "-d", "dummy", "-r",
                                         "48000", "-p", "256"},
                outputPath("jackd"));
            serving = eventually([] { return jackCommand("jack_lsp").has_value(); });
            if (!serving) w.server.reset();
        }
        if (!serving) return;
        w.monitor = std::make_unique<ChildProcess>(
            std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "quill-monitor"},
            outputPath("monitor"));
        // A quarter-second loop: note 60 at velocity 64, held for 3000 of its 12000 frames.
        w.sequencer = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jack_midiseq", "quill-sequencer", "12000", "0", "60", "3000"},
            outputPath("sequencer"));
        w.ready = eventually(
            [] { return portExists("quill-monitor:input") && portExists("quill-sequencer:out"); });
    }

    void TearDown() override {
        JackWorld& w = world();
        if (w.engineStarted) call("vnmShutDown");
        w.sequencer.reset();
        w.monitor.reset();
        w.server.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const kJackEnvironment =
    ::testing::AddGlobalTestEnvironment(new JackEnvironment);

int32_t outputContaining(const std::string& part) {
    const Value list = call("qxGetOutputList").result;
    for (int32_t i = 1; i <= list.count(); ++i) {
        if (list.at(i).asString().find(part) != std::string::npos) return i;
    }
    return 0;
}

class JackLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!world().ready) GTEST_SKIP() << "no JACK server could be started";
        const int32_t monitor = outputContaining("quill-monitor");
        ASSERT_GT(monitor, 0) << call("qxGetOutputList").result.literal();
        call("qxSetOutput", {Value::integer(monitor)});
        call("qxSetMIDIThruState", {Value::integer(0)});
        call("vnmSetInputVolume", {Value::integer(100)});
        call("qxSendInputWaiting", {Value::integer(0)});
        call("qxFlushMIDIIn");
    }

    static bool monitorShows(const std::string& bytes) {
        return eventually(
            [&] { return world().monitor->output().find(bytes) != std::string::npos; });
    }
};

TEST_F(JackLive, NotesFromAJackSourceAreRecorded) {
    call("qxSendInputWaiting", {Value::integer(1)});
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        for (Value entry = call("qxGetMIDIIn").result; entry.kind() == moa::kKindList;
             entry = call("qxGetMIDIIn").result) {
            seen.push_back(entry.at(2).literal() + " " + entry.at(3).literal() + " " +
                           entry.at(4).literal());
        }
        return std::find(seen.begin(), seen.end(), "144 60 64") != seen.end() &&
               std::find(seen.begin(), seen.end(), "128 60 64") != seen.end();
    }));
}

TEST_F(JackLive, ThruEchoesAtTheInputVolume) {
    call("vnmSetInputVolume", {Value::integer(50)});
    call("qxSetMIDIThruState", {Value::integer(1)});
    EXPECT_TRUE(monitorShows("90 3c 20"));
    EXPECT_TRUE(monitorShows("80 3c 20"));
}

TEST_F(JackLive, SendReachesTheSelectedDestination) {
    call("qxSendMIDI", {lingo("[145, 61, 99]")});
    EXPECT_TRUE(monitorShows("91 3d 63"));
    call("qxSendMIDI", {lingo("[193, 12]")});
    EXPECT_TRUE(monitorShows("c1 0c"));
}

TEST_F(JackLive, APortAppearingWhileTheEngineRunsIsFound) {
    ChildProcess late({"jack_midi_dump", "quill-late-monitor"}, outputPath("late"));
    EXPECT_TRUE(eventually([] { return outputContaining("quill-late-monitor") > 0; }));
    late.stop();
    EXPECT_TRUE(eventually([] { return outputContaining("quill-late-monitor") == 0; }));
}

// The note messages (note-on and note-off, as "90 3c 64") a jack_midi_dump printed after the
// first `from` bytes of its output.
std::vector<std::string> notesPrinted(const std::string& output, size_t from) {
    std::vector<std::string> notes;
    std::istringstream lines(output.size() > from ? output.substr(from) : std::string());
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string message = line.substr(colon + 2, 8);
        if (message.size() == 8 && (message[0] == '8' || message[0] == '9'))
            notes.push_back(message);
    }
    return notes;
}

int32_t selectedOutput() {
    engine::EngineLockGuard lock;
    return engine::instance().devices.selectedOutput;
}

// One port leaves and another joins between two rescans (the engine's lock is held while they
// do, so the rescan that follows sees both at once): the counts stay, the ports differ. The
// selected destination keeps the output if it is not the one that left; one that left gives
// the output back to the synthesizer, and the newcomer gets nothing until it is selected.
TEST_F(JackLive, APortSwappedBetweenTwoRescansIsSeen) {
    struct Case {
        const char* what;
        bool selectLeaving;  // the leaving port is the selected destination
    } cases[] = {{"the selected port leaves", true}, {"another port is swapped", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto leaving = std::make_unique<ChildProcess>(
            std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "quill-swap-out"},
            outputPath("swap-out"));
        ASSERT_TRUE(eventually([] { return outputContaining("quill-swap-out") > 0; }));
        const int32_t selected =
            outputContaining(c.selectLeaving ? "quill-swap-out" : "quill-monitor");
        call("qxSetOutput", {Value::integer(selected)});
        // Its port takes connections once its client runs: until then a note is lost.
        ChildProcess& hearer = c.selectLeaving ? *leaving : *world().monitor;
        ASSERT_TRUE(eventually([&] {
            call("qxSendMIDI", {lingo("[144, 70, 100]")});
            call("qxSendMIDI", {lingo("[128, 70, 0]")});
            return hearer.output().find("90 46 64") != std::string::npos;
        }));
        std::unique_ptr<ChildProcess> joining;
        {
            engine::EngineLockGuard lock;
            leaving.reset();
            joining = std::make_unique<ChildProcess>(
                std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "quill-swap-in"},
                outputPath("swap-in"));
            ASSERT_TRUE(eventually([] {
                return portExists("quill-swap-in:input") && !portExists("quill-swap-out:input");
            }));
        }
        ASSERT_TRUE(eventually([] {
            return outputContaining("quill-swap-in") > 0 && outputContaining("quill-swap-out") == 0;
        })) << call("qxGetOutputList").result.literal();
        const size_t monitorBefore = world().monitor->output().size();
        call("qxSendMIDI", {lingo("[144, 71, 100]")});
        call("qxSendMIDI", {lingo("[128, 71, 0]")});
        if (c.selectLeaving) {
            EXPECT_EQ(selectedOutput(), 1) << "the output is the synthesizer's again";
        } else {
            EXPECT_EQ(selectedOutput(), outputContaining("quill-monitor"));
            EXPECT_TRUE(monitorShows("90 47 64"));
        }
        pause(300);
        EXPECT_EQ(joining->output().find("90 47"), std::string::npos) << "not selected, yet heard";
        if (c.selectLeaving) {
            EXPECT_EQ(notesPrinted(world().monitor->output(), monitorBefore).size(), 0u);
            // Selected, the newcomer hears what is sent.
            call("qxSetOutput", {Value::integer(outputContaining("quill-swap-in"))});
            EXPECT_TRUE(eventually([&] {
                call("qxSendMIDI", {lingo("[144, 72, 100]")});
                call("qxSendMIDI", {lingo("[128, 72, 0]")});
                return joining->output().find("90 48 64") != std::string::npos;
            }));
        }
        call("qxSetOutput", {Value::integer(outputContaining("quill-monitor"))});
        joining.reset();
        ASSERT_TRUE(eventually([] { return outputContaining("quill-swap-in") == 0; }));
    }
}

// A mute while a track holds notes, at a real recorder: the muted track's held notes end with
// their own note-offs (a note-on of velocity 0 among them), the notes it would start are dropped
// with their note-offs, and the same key sounding on another track is not cut off.
TEST_F(JackLive, AMuteUnderHeldNotesEndsExactlyThoseNotes) {
    Value song = engine().xtra->newObject({Value::integer(2)}).result;
    // 120 bpm: 480 ticks are 500 ms. Track 1 holds 60 and 62 from the start and is muted at
    // once; its 64 at 960 is dropped, and so is that note's note-off at 1920, while track 2's
    // 64 (from 720 to 2400) sounds on.
    call("qxCreatePart",
         {song, Value::integer(1), lingo("[0, 1, 1, 0]"),
          lingo("[[0, 144, 60, 100, 0], [0, 144, 62, 100, 0], [960, 144, 64, 100, 0], "
                "[1440, 128, 60, 0, 0], [1440, 144, 62, 0, 0], [1920, 128, 64, 0, 0]]")});
    call("qxCreatePart", {song, Value::integer(2), lingo("[0, 1, 1, 0]"),
                          lingo("[[720, 144, 64, 100, 0], [2400, 128, 64, 0, 0]]")});
    const size_t before = world().monitor->output().size();
    call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> notes = notesPrinted(world().monitor->output(), before);
        return std::count(notes.begin(), notes.end(), "90 3e 64") == 1;
    }));
    call("qxSetTrackMute", {song, Value::integer(1), Value::integer(1)});
    ASSERT_TRUE(eventually(
        [] {
            engine::EngineLockGuard lock;
            return engine::instance().transport.playState == engine::kIdle;
        },
        std::chrono::milliseconds(10000)));
    pause(300);
    const std::vector<std::string> expected = {"90 3c 64", "90 3e 64", "90 40 64",
                                               "80 3c 00", "90 3e 00", "80 40 00"};
    std::vector<std::string> notes = notesPrinted(world().monitor->output(), before);
    // The stop's own note-offs end nothing here: every note ended before it.
    EXPECT_EQ(notes, expected);
    call("qxSetTrackMute", {song, Value::integer(1), Value::integer(0)});
}

}  // namespace
}  // namespace live_test
