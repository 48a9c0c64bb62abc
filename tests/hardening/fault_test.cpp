// A SoundFont that is there but cannot be loaded (garbage, a real one cut short, a valid RIFF
// header over garbage) closes the device layer for good, as a missing one does: every method
// still answers and nothing is sent or recorded. Each case needs an engine of its own, so each
// runs in a fresh process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

struct BrokenSoundFont {
    const char* name;
    std::string (*contents)();
};

std::string garbage(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string littleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

const BrokenSoundFont kBrokenSoundFonts[] = {
    {"Garbage", [] { return garbage(4096); }},
    {"TruncatedRealSoundFont",
     [] {
         std::ifstream in(kSoundFont, std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         return bytes.substr(0, bytes.size() / 5);
     }},
    {"RiffHeaderOverGarbage",
     [] {
         const std::string body = "sfbkLIST" + littleEndian32(400) + garbage(400);
         return "RIFF" + littleEndian32(static_cast<uint32_t>(body.size())) + body;
     }},
};

void PrintTo(const BrokenSoundFont& font, std::ostream* out) {
    *out << font.name;
}

class BrokenSoundFontTest : public ::testing::TestWithParam<BrokenSoundFont> {};

// The checks, run inside the fresh process; what went wrong, or nothing.
std::vector<std::string> closedLayerProblems(const std::string& soundFontPath) {
    std::vector<std::string> problems;
    auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
        if (got != want) problems.push_back(what + ": " + got + ", expected " + want);
    };
    static Destination destination = 0;
    static Source keyboard = 0;
    static std::string path;
    path = soundFontPath;
    Engine& engine = engineWith([] {
        setEngineEnvironment(path.c_str());
        destination = addDestination("Quill Fault Out");
        keyboard = addSource("Quill Fault Keyboard");
    });
    auto call = [&](std::string_view method, const std::vector<Value>& args = {}) {
        return engine.xtra->call(method, args).result.literal();
    };

    expect("qxGetOutputList", call("qxGetOutputList"), "[]");
    expect("vnmGetNumInputs", call("vnmGetNumInputs"), "0");
    expect("qxSetOutput", call("qxSetOutput", {Value::integer(2)}), "0");
    expect("qxSendMIDI", call("qxSendMIDI", {lingo("[144, 60, 100]")}), "0");

    const Value song = engine.xtra->newObject({Value::integer(1)}).result;
    engine.xtra->call("qxCreatePart", {song, Value::integer(1), lingo("[0, 1, 1, 0]"),
                                       lingo("[[0, 144, 60, 100, 10], [10, 144, 62, 100, 10]]")});
    expect("qxPlay", call("qxPlay", {song, lingo("[0, 1, 1, 0]")}), "0");
    pause(300);
    expect("qxGetState after a short song", call("qxGetState"), "0");
    expect("sent to the destination", std::to_string(received(destination).size()), "0");

    call("qxSendInputWaiting", {Value::integer(1)});
    vm::inject(keyboard, {0x90, 60, 100}, nowNs());
    if (!vm::waitIdle()) problems.push_back("the virtual input did not settle");
    expect("qxGetMIDIIn", call("qxGetMIDIIn"), "0");
    expect("vnmShutDown", call("vnmShutDown"), "0");
    expect("qxGetOutputList after the shutdown", call("qxGetOutputList"), "[]");
    return problems;
}

TEST_P(BrokenSoundFontTest, LayerStaysClosedAndEveryMethodAnswers) {
    const std::string path = testing::TempDir() + "/quill-fault-" + GetParam().name + ".sf2";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << GetParam().contents();
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, engine and all
    EXPECT_EXIT(
        {
            const std::vector<std::string> problems = closedLayerProblems(path);
            for (const std::string& problem : problems)
                std::fprintf(stderr, "problem: %s\n", problem.c_str());
            std::fflush(stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenSoundFontTest, ::testing::ValuesIn(kBrokenSoundFonts),
                         [](const ::testing::TestParamInfo<BrokenSoundFont>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace live_test
