// End to end: the real bundle, loaded as the authoring host loads it, plays a short song through
// a JACK server into a monitor; the monitor's frame times show the order and the spacing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/value.h"
#include "tests/playback/child_process.h"
#include "tests/support/test_support.h"

namespace {

using host::Value;
using live_test::ChildProcess;
using testing_support::lingo;

const std::string kServer = "quill-play-" + std::to_string(getpid());
constexpr double kSampleRate = 48000.0;

bool eventually(const std::function<bool()>& condition, int boundMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool jackAnswers() {
    const std::string line =
        "JACK_DEFAULT_SERVER=" + kServer + " JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

struct Dumped {
    double frame;
    std::vector<int> bytes;
};

// Lines of jack_midi_dump -a: "  47744: 90 3c 40 note on ...".
std::vector<Dumped> parseDump(const std::string& text) {
    std::vector<Dumped> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        Dumped d{};
        try {
            d.frame = std::stod(line.substr(0, colon));
        } catch (...) {
            continue;
        }
        std::istringstream bytes(line.substr(colon + 1));
        std::string word;
        while (bytes >> word && word.size() == 2 && d.bytes.size() < 3) {
            d.bytes.push_back(static_cast<int>(std::strtol(word.c_str(), nullptr, 16)));
        }
        if (!d.bytes.empty()) result.push_back(d);
    }
    return result;
}

TEST(JackPlayback, TheBundlePlaysASongInOrderAndAtItsSpacing) {
    const std::string temp = ::testing::TempDir() + "/" + kServer;
    setenv("JACK_DEFAULT_SERVER", kServer.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    ChildProcess server({"jackd", "-n", kServer, "-d", "dummy", "-r", "48000", "-p", "256"},
                        temp + "-jackd.txt");
    if (!eventually(jackAnswers)) GTEST_SKIP() << "no JACK server could be started";
    ChildProcess monitor({"stdbuf", "-oL", "jack_midi_dump", "-a", "quill-play-monitor"},
                         temp + "-monitor.txt");
    ASSERT_TRUE(eventually([] {
        const std::string line = "JACK_DEFAULT_SERVER=" + kServer +
                                 " jack_lsp 2>/dev/null | grep -q quill-play-monitor:input";
        return std::system(line.c_str()) == 0;
    }));

    setenv("QUILL_MIDI", "jack", 1);
    setenv("QUILL_AUDIO", "null", 1);
    auto* app = new host::Host;  // never deleted: destroying the Xtra's instance ends the process
    std::string error;
    host::Xtra* xtra = app->loadBundle(std::string(QUILL_XTRAS_DIR) + "/quillXtra.so", &error);
    ASSERT_NE(xtra, nullptr) << error;
    const Value outputs = xtra->call("qxGetOutputList", {}).result;
    int32_t monitorOutput = 0;
    for (int32_t i = 1; i <= outputs.count(); ++i) {
        if (outputs.at(i).asString().find("quill-play-monitor") != std::string::npos) {
            monitorOutput = i;
        }
    }
    ASSERT_GT(monitorOutput, 0) << outputs.literal();
    xtra->call("qxSetOutput", {Value::integer(monitorOutput)});

    // Four notes a quarter of a second apart (240 ticks at 120 bpm), each 120 ticks long.
    const Value song = xtra->newObject({Value::integer(1)}).result;
    xtra->call("qxCreatePart",
               {song, Value::integer(1), lingo("[0, 1, 1, 0]"),
                lingo("[[0, 144, 60, 100, 0], [120, 128, 60, 0, 0], [240, 144, 62, 100, 0], "
                      "[360, 128, 62, 0, 0], [480, 144, 64, 100, 0], [600, 128, 64, 0, 0], "
                      "[720, 144, 65, 100, 0], [840, 128, 65, 0, 0]]")});
    xtra->call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    EXPECT_TRUE(eventually([&] { return xtra->call("qxGetState", {}).result.asInt() == 0; }));

    std::vector<Dumped> notes;
    EXPECT_TRUE(eventually([&] {
        notes.clear();
        for (const Dumped& d : parseDump(monitor.output())) {
            if ((d.bytes[0] & 0xE0) == 0x80) notes.push_back(d);
        }
        return notes.size() >= 8;
    }));
    xtra->call("vnmShutDown", {});  // the engine's client goes before the server does
    ASSERT_EQ(notes.size(), 8u) << monitor.output();
    const std::vector<std::vector<int>> expected = {
        {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0},
        {0x90, 64, 100}, {0x80, 64, 0}, {0x90, 65, 100}, {0x80, 65, 0}};
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].bytes, expected[i]) << i;
        if (i > 0) {
            const double ms = (notes[i].frame - notes[i - 1].frame) / kSampleRate * 1000.0;
            EXPECT_NEAR(ms, 125.0, 25.0) << i;
        }
    }
}

}  // namespace
