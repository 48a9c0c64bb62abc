// End to end against a real JACK server with real peers: a sequencer client plays notes into
// the engine, a monitor client shows what the engine sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace
}  // namespace live_test
