// The synthesizer's settings from the environment: a usable value is taken as it is; one that is
// not is said once on stderr, with the value used instead (the nearest bound for a number out of
// range, the default for anything else).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/synth/synth_graph.h"

namespace {

using platform::synth::settingsFromEnvironment;
using platform::synth::SynthSettings;

TEST(SynthSettings, EachUnusableValueIsSaidOnceWithTheValueUsed) {
    setenv("QUILL_AUDIO", "render:/tmp/unused.wav", 1);  // the render's own settings are read
    const struct {
        const char* variable;
        const char* value;
        double (*field)(const SynthSettings&);
        double expected;
        const char* said;  // "" when the value is taken as it is
    } cases[] = {
        {"QUILL_RENDER_CORES", "3", [](const SynthSettings& s) -> double { return s.renderLanes; },
         3, ""},
        {"QUILL_RENDER_CORES", "0", [](const SynthSettings& s) -> double { return s.renderLanes; },
         1, "using 1"},
        {"QUILL_RENDER_CORES", "-1", [](const SynthSettings& s) -> double { return s.renderLanes; },
         1, "using 1"},
        {"QUILL_RENDER_CORES", "17", [](const SynthSettings& s) -> double { return s.renderLanes; },
         16, "using 16"},
        {"QUILL_RENDER_CORES", "1000",
         [](const SynthSettings& s) -> double { return s.renderLanes; }, 16, "using 16"},
        {"QUILL_RENDER_CORES", "abc",
         [](const SynthSettings& s) -> double { return s.renderLanes; }, 0, "using the default"},
        {"QUILL_RENDER_CORES", "2x", [](const SynthSettings& s) -> double { return s.renderLanes; },
         0, "using the default"},
        {"QUILL_RENDER_CORES", "2.5",
         [](const SynthSettings& s) -> double { return s.renderLanes; }, 0, "using the default"},
        {"QUILL_RENDER_CORES", "", [](const SynthSettings& s) -> double { return s.renderLanes; },
         0, ""},
        {"QUILL_RENDER_RATE", "48000",
         [](const SynthSettings& s) -> double { return s.sampleRate; }, 48000, ""},
        {"QUILL_RENDER_RATE", "44k", [](const SynthSettings& s) -> double { return s.sampleRate; },
         44100, "using 44100"},
        {"QUILL_RENDER_RATE", "1e9", [](const SynthSettings& s) -> double { return s.sampleRate; },
         192000, "using 192000"},
        {"QUILL_RENDER_GAIN", "0.5", [](const SynthSettings& s) { return s.gain; }, 0.5, ""},
        {"QUILL_RENDER_GAIN", "loud", [](const SynthSettings& s) { return s.gain; }, 1, "using 1"},
        {"QUILL_RENDER_GAIN", "nan", [](const SynthSettings& s) { return s.gain; }, 1, "using 1"},
        {"QUILL_RENDER_GAIN", "11", [](const SynthSettings& s) { return s.gain; }, 10, "using 10"},
        {"QUILL_RENDER_SECONDS", "2.5", [](const SynthSettings& s) { return s.renderSeconds; }, 2.5,
         ""},
        {"QUILL_RENDER_SECONDS", "-4", [](const SynthSettings& s) { return s.renderSeconds; }, 0,
         "using the song's end"},
        {"QUILL_RENDER_SECONDS", "\x1b[2J", [](const SynthSettings& s) { return s.renderSeconds; },
         0, "using the song's end"},
    };
    for (const auto& c : cases) {
        setenv(c.variable, c.value, 1);
        for (int time = 0; time < 2; ++time) {
            ::testing::internal::CaptureStderr();
            const SynthSettings settings = settingsFromEnvironment();
            const std::string said = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(c.field(settings), c.expected) << c.variable << "=" << c.value;
            if (*c.said == '\0' || time == 1) {
                EXPECT_EQ(said, "") << c.variable << "=" << c.value << ", time " << time;
            } else {
                EXPECT_EQ(said.rfind(std::string("quill: ") + c.variable + "=\"", 0), 0u) << said;
                EXPECT_NE(said.find(std::string("; ") + c.said + "\n"), std::string::npos) << said;
                EXPECT_EQ(said.find('\x1b'), std::string::npos) << "shown without controls";
            }
        }
        unsetenv(c.variable);
    }
    unsetenv("QUILL_AUDIO");
}

}  // namespace
