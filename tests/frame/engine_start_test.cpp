// The engine starts on the first call other than qxGetMIDIIn, once per load. Each case needs a
// fresh process, so it runs in a child that reports what it saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "platform/clock.h"
#include "platform/host_settings.h"

namespace {

host::Xtra* loadSequencer() {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    auto* h = new host::Host;  // never deleted: its end would end the process
    std::string error;
    host::Xtra* xtra = h->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        std::_Exit(3);
    }
    return xtra;
}

// Prints the flags after each step: started, then running.
void startOnlyAfterTheInputRead() {
    host::Xtra* xtra = loadSequencer();
    const engine::Engine& engine = engine::instance();
    std::string seen;
    const auto note = [&] { seen += std::to_string(engine.lifetime.started) + " "; };
    note();
    const host::CallResult input = xtra->call("qxGetMIDIIn", {});
    note();
    // An out-of-table selector still starts the engine first.
    xtra->callSelector(51, {});
    note();
    const uint32_t startMs = engine.lifetime.startMs;
    platform::sleepMs(5);
    xtra->call("qxGetState", {});
    seen += std::to_string(engine.lifetime.startMs == startMs) + " ";
    xtra->call("vnmShutDown", {});
    xtra->call("qxGetState", {});
    seen += std::to_string(engine.lifetime.running) + std::to_string(engine.lifetime.started) + " ";
    seen += std::to_string(engine.lifetime.startMs == startMs);
    std::fprintf(stderr, "[%s] input %s\n", seen.c_str(), input.result.literal().c_str());
    std::_Exit(0);
}

// Prints the reader's two settings and two more as the engine took them: the host's answers
// first (an empty one unsets what the environment has; a long one is asked for again), the
// environment where the host is silent.
void settingsFromTheHostThenTheEnvironment() {
    setenv("QUILL_FILE_CHANNELS", "kept", 1);
    setenv("QUILL_RENDER_GAIN", "2", 1);
    setenv("QUILL_FILE_EVENTS", "as read", 1);
    auto* h = new host::Host;  // never deleted: its end would end the process
    const std::string longSeconds = std::string(999, '0') + "5";
    h->setSettings([&](const char* name) -> std::optional<std::string> {
        const std::string_view n(name);
        if (n == "QUILL_FILE_CHANNELS") return "";
        if (n == "QUILL_FILE_EVENTS") return "written";
        if (n == "QUILL_AUDIO") return "null";
        if (n == "QUILL_RENDER_SECONDS") return longSeconds;
        return std::nullopt;
    });
    setenv("QUILL_MIDI", "virtual", 1);
    std::string error;
    host::Xtra* xtra = h->loadLinked(host::linkedEntryPoints(), &error);
    if (xtra == nullptr) std::_Exit(3);
    xtra->call("qxGetState", {});
    const engine::FileReader& reader = engine::instance().reader;
    std::fprintf(stderr, "[%d %d %s %zu]\n", reader.keepsChannelOne, reader.keepsEventsAsWritten,
                 platform::setting("QUILL_RENDER_GAIN").value_or("none").c_str(),
                 platform::setting("QUILL_RENDER_SECONDS").value_or("").size());
    xtra->call("vnmShutDown", {});
    std::_Exit(0);
}

TEST(EngineStart, TakesTheHostsSettingsBeforeTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(settingsFromTheHostThenTheEnvironment(), testing::ExitedWithCode(0),
                "\\[0 1 2 1000\\]");
}

TEST(EngineStart, NotOnTheInputReadAndOncePerLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Not started by loading or by qxGetMIDIIn, started by selector 51, not restarted by later
    // calls nor after a shutdown. qxGetMIDIIn found no input.
    EXPECT_EXIT(startOnlyAfterTheInputRead(), testing::ExitedWithCode(0),
                "\\[0 0 1 1 01 1\\] input 0");
}

}  // namespace
