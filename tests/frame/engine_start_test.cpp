// The engine starts on the first call other than qxGetMIDIIn, once per load. Each case needs a
// fresh process, so it runs in a child that reports what it saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "platform/clock.h"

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

TEST(EngineStart, NotOnTheInputReadAndOncePerLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Not started by loading or by qxGetMIDIIn, started by selector 51, not restarted by later
    // calls nor after a shutdown. qxGetMIDIIn found no input.
    EXPECT_EXIT(startOnlyAfterTheInputRead(), testing::ExitedWithCode(0),
                "\\[0 0 1 1 01 1\\] input 0");
}

}  // namespace
