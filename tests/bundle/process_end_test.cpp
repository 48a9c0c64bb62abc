// Destroying the sequencer's own instance ends the host process with status 0, whether the
// engine ran, never started, or was shut down before. Each case runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"

namespace {

enum class Before { Nothing, AMethod, ShutDown };

// Runs in the child: loads the bundle, calls what the case asks, unloads. Returning at all
// is the failure.
void loadCallAndUnload(Before before) {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    auto* h = new host::Host;
    std::string error;
    host::Xtra* xtra = h->loadBundle(QUILL_XTRAS_DIR "/quillXtra.so", &error);
    if (xtra == nullptr) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        std::_Exit(3);
    }
    if (before != Before::Nothing) {
        host::CallResult song = xtra->newObject({host::Value::integer(2)});
        xtra->call("qxGetTrackCount", {song.result});
        // A song going away ends nothing.
        song = host::CallResult{};
    }
    if (before == Before::ShutDown) xtra->call("vnmShutDown", {});
    std::fputs("unloading\n", stderr);
    h->unload(xtra);
    std::fputs("still running\n", stderr);
    std::_Exit(4);
}

class ProcessEnd : public testing::TestWithParam<Before> {};

TEST_P(ProcessEnd, OwnInstanceEndsTheProcessWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadCallAndUnload(GetParam()), testing::ExitedWithCode(0), "unloading");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessEnd,
                         testing::Values(Before::Nothing, Before::AMethod, Before::ShutDown),
                         [](const testing::TestParamInfo<Before>& info) {
                             switch (info.param) {
                                 case Before::Nothing:
                                     return std::string("EngineNeverStarted");
                                 case Before::AMethod:
                                     return std::string("EngineRunning");
                                 case Before::ShutDown:
                                     return std::string("AfterShutDown");
                             }
                             return std::string();
                         });

}  // namespace
