// End to end: the real bundle, loaded as the authoring host loads it, plays a short song through
// a JACK server into a monitor; the monitor's frame times show the order and the spacing.
#include <gtest/gtest.h>

#include <jack/jack.h>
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
#include "tests/platform/jack_server.h"
#include "tests/support/test_support.h"

namespace {

using jack_test::portExists;

using host::Value;
using testing_support::lingo;

constexpr double kSampleRate = 48000.0;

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
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump")) {
        GTEST_SKIP() << "jackd or jack_midi_dump is not installed";
    }
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    const std::string dumpPath =
        ::testing::TempDir() + "/quill-play-monitor-" + std::to_string(getpid()) + ".txt";
    const std::unique_ptr<jack_test::Process> monitor =
        server.peer({"stdbuf", "-oL", "jack_midi_dump", "-a", "quill-play-monitor"}, dumpPath);
    ASSERT_TRUE(jack_test::eventually([&] { return portExists("quill-play-monitor:input"); }));

    setenv("QUILL_MIDI", "jack", 1);
    // The synthesizer's sound on the same server, as a host with MIDI on JACK has it.
    setenv("QUILL_AUDIO", "driver:jack", 1);
    setenv("QUILL_JACK_CONNECT", "none", 1);
    // Never deleted (destroying the Xtra's instance ends the process), and held in a static so
    // the leak checker sees it reachable.
    static host::Host* app = new host::Host;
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
    // The sound client and the MIDI client each keep a name of their own: the server numbers
    // a name that is taken ("Vantor MIDI-01").
    EXPECT_TRUE(portExists("Vantor MIDI audio:left"));
    EXPECT_TRUE(portExists("Vantor MIDI audio:right"));
    EXPECT_TRUE(portExists("Vantor MIDI:Vantor MIDI Output port"));
    EXPECT_FALSE(portExists("Vantor MIDI-01:left"));
    xtra->call("qxSetOutput", {Value::integer(monitorOutput)});

    // Four notes a quarter of a second apart (240 ticks at 120 bpm), each 120 ticks long.
    const Value song = xtra->newObject({Value::integer(1)}).result;
    xtra->call("qxCreatePart",
               {song, Value::integer(1), lingo("[0, 1, 1, 0]"),
                lingo("[[0, 144, 60, 100, 0], [120, 128, 60, 0, 0], [240, 144, 62, 100, 0], "
                      "[360, 128, 62, 0, 0], [480, 144, 64, 100, 0], [600, 128, 64, 0, 0], "
                      "[720, 144, 65, 100, 0], [840, 128, 65, 0, 0]]")});
    xtra->call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    EXPECT_TRUE(
        jack_test::eventually([&] { return xtra->call("qxGetState", {}).result.asInt() == 0; }));

    std::vector<Dumped> notes;
    EXPECT_TRUE(jack_test::eventually([&] {
        notes.clear();
        for (const Dumped& d : parseDump(jack_test::readFile(dumpPath))) {
            if ((d.bytes[0] & 0xE0) == 0x80) notes.push_back(d);
        }
        return notes.size() >= 8;
    }));
    xtra->call("vnmShutDown", {});  // the engine's client goes before the server does
    std::remove(dumpPath.c_str());
    ASSERT_EQ(notes.size(), 8u) << jack_test::readFile(dumpPath);
    const std::vector<std::vector<int>> expected = {
        {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0},
        {0x90, 64, 100}, {0x80, 64, 0}, {0x90, 65, 100}, {0x80, 65, 0}};
    // Order and content exactly; time with bounds a loaded machine keeps: the dummy server runs
    // without real-time scheduling, so one message can be a few periods late. The span from the
    // first to the last message (seven gaps of 125 ms) still tells a wrong tempo.
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].bytes, expected[i]) << i;
        if (i > 0) {
            const double ms = (notes[i].frame - notes[i - 1].frame) / kSampleRate * 1000.0;
            EXPECT_LT(ms, 250.0) << i;
        }
    }
    const double spanMs = (notes.back().frame - notes.front().frame) / kSampleRate * 1000.0;
    EXPECT_NEAR(spanMs, 875.0, 100.0);
}

}  // namespace
