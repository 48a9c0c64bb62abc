// Everything the engine sends reaches its JACK destination, to the last message: `quill run`
// scripts against a real server with two jack_midi_dump peers. A script that ends right after it
// sends still delivers that message and the notes-off of the shutdown; a change of output gives
// the old destination its notes-off and the new one none.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/jack_server.h"

namespace {

using jack_test::portExists;

std::string tempPath(const std::string& what) {
    return ::testing::TempDir() + "/quill-delivery-" + std::to_string(getpid()) + "-" + what;
}

// Runs a script with `quill run` against the test's server; its exit status.
int runScript(const std::string& script) {
    const std::string path = tempPath("script.lingo");
    std::ofstream(path) << script;
    const std::string command = "QUILL_MIDI=jack QUILL_AUDIO=null QUILL_XTRAS='" +
                                std::string(QUILL_XTRAS_DIR) + "' timeout -k 5 60 '" +
                                std::string(QUILL_BIN_DIR) + "/quill' run '" + path +
                                "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::remove(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kNoPeer = 1;  // the script's status when the engine did not find the peer

// Picks the output whose name holds `peer`. Without it (a loaded server may refuse the engine's
// client) the script stops with an error, and the run says nothing about delivery.
std::string selectOutput(const std::string& peer) {
    return "outs = qxGetOutputList()\n"
           "n = 0\n"
           "repeat with i = 1 to count(outs)\n"
           "  if offset(\"" +
           peer +
           "\", getAt(outs, i)) > 0 then n = i\n"
           "end repeat\n"
           "if n = 0 then noSuchPeer()\n"
           "qxSetOutput(n)\n";
}

// Runs the script until the engine finds its peers, a few times at most; its last status.
int runWithPeers(const std::string& script) {
    int status = kNoPeer;
    for (int attempt = 0; attempt < 5 && status == kNoPeer; ++attempt)
        status = runScript(script);
    return status;
}

// What a jack_midi_dump peer printed, as messages ("b3 7b 00").
class Dump {
  public:
    explicit Dump(const std::string& name) : name_(name), path_(tempPath(name + ".txt")) {
        process_ = jack_test::server().peer({"stdbuf", "-oL", "jack_midi_dump", name_}, path_);
    }
    ~Dump() {
        process_.reset();
        std::remove(path_.c_str());
    }
    Dump(const Dump&) = delete;
    Dump& operator=(const Dump&) = delete;

    bool ready() const { return portExists(name_ + ":input"); }

    // Messages printed since the last call.
    std::vector<std::string> fresh() {
        const std::string text = jack_test::readFile(path_);
        std::vector<std::string> messages;
        std::istringstream lines(text.size() > seen_ ? text.substr(seen_) : std::string());
        std::string line;
        size_t used = seen_;
        while (std::getline(lines, line)) {
            if (lines.eof()) break;  // a line still being written
            used += line.size() + 1;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::istringstream words(line.substr(colon + 1));
            std::string word;
            std::string message;
            while (words >> word && word.size() == 2 && message.size() < 8)
                message += (message.empty() ? "" : " ") + word;
            if (!message.empty()) messages.push_back(message);
        }
        seen_ = used;
        return messages;
    }

  private:
    std::string name_;
    std::string path_;
    std::unique_ptr<jack_test::Process> process_;
    size_t seen_ = 0;
};

// How often each message of the engine's notes-off (all notes off and reset all controllers on
// every channel) appears; an empty text when each appears exactly once.
std::string notesOffProblems(const std::vector<std::string>& messages) {
    std::string problems;
    char status[3];
    for (int channel = 0; channel < 16; ++channel) {
        std::snprintf(status, sizeof status, "%x", 0xB0 | channel);
        for (const char* controller : {" 7b 00", " 79 00"}) {
            const std::string wanted = status + std::string(controller);
            int times = 0;
            for (const std::string& m : messages)
                times += m == wanted ? 1 : 0;
            if (times != 1) problems += wanted + " x" + std::to_string(times) + "; ";
        }
    }
    return problems;
}

int occurrences(const std::vector<std::string>& messages, const std::string& wanted) {
    int times = 0;
    for (const std::string& m : messages)
        times += m == wanted ? 1 : 0;
    return times;
}

// Waits until the dump has printed at least `count` messages more; all those it printed.
std::vector<std::string> collect(Dump& dump, size_t count) {
    std::vector<std::string> messages;
    jack_test::eventually([&] {
        for (const std::string& m : dump.fresh())
            messages.push_back(m);
        return messages.size() >= count;
    });
    // Anything more that was on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const std::string& m : dump.fresh())
        messages.push_back(m);
    return messages;
}

std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages)
        text += m + ", ";
    return text;
}

class JackDelivery : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"jackd", "jack_midi_dump", "stdbuf", "timeout"}) {
            if (!jack_test::installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
        first = std::make_unique<Dump>("quill-end-a");
        second = std::make_unique<Dump>("quill-end-b");
        ASSERT_TRUE(jack_test::eventually([&] { return first->ready() && second->ready(); }));
    }
    void TearDown() override {
        first.reset();
        second.reset();
    }

    std::unique_ptr<Dump> first;
    std::unique_ptr<Dump> second;
};

TEST_F(JackDelivery, AScriptThatEndsRightAfterSendingDeliversItAndTheNotesOff) {
    const std::string script =
        selectOutput("quill-end-a") + "wait 300\nqxSendMIDI([144, 60, 100])\n";
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(runWithPeers(script), 0);
        // The program change of the selection, the note, and the 32 messages of the shutdown.
        const std::vector<std::string> messages = collect(*first, 34);
        EXPECT_EQ(occurrences(messages, "90 3c 64"), 1) << joined(messages);
        EXPECT_EQ(notesOffProblems(messages), "") << joined(messages);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().substr(3), "79 00") << "the notes-off come last";
    }
    EXPECT_TRUE(second->fresh().empty());
}

TEST_F(JackDelivery, ASwitchOfOutputSendsTheOldDestinationItsNotesOff) {
    const std::string script = selectOutput("quill-end-a") + "wait 200\n" +
                               "qxSendMIDI([144, 60, 100])\n" + selectOutput("quill-end-b") +
                               "qxSendMIDI([144, 62, 100])\nwait 200\n";
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(runWithPeers(script), 0);
        const std::vector<std::string> left = collect(*first, 34);
        const std::vector<std::string> taken = collect(*second, 34);
        // The old destination: its note, then the notes-off of the switch.
        EXPECT_EQ(occurrences(left, "90 3c 64"), 1) << joined(left);
        EXPECT_EQ(notesOffProblems(left), "") << joined(left);
        EXPECT_EQ(occurrences(left, "90 3e 64"), 0) << joined(left);
        // The new one: the program, its note and only the shutdown's notes-off.
        EXPECT_EQ(occurrences(taken, "90 3e 64"), 1) << joined(taken);
        EXPECT_EQ(occurrences(taken, "90 3c 64"), 0) << joined(taken);
        EXPECT_EQ(notesOffProblems(taken), "") << joined(taken);
    }
}

}  // namespace
