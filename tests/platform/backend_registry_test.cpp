// The choice of MIDI backend by name and by QUILL_MIDI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/midi/midi_backend.h"

namespace {

std::string chosen(const char* choice) {
    return platform::midi::createBackend(choice)->name();
}

// A server name nobody runs, so that no JACK server answers this process.
void pointJackAtNoServer() {
    const std::string name = "quill-no-server-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

TEST(BackendRegistry, NamesChooseTheirBackendOrFallBackToVirtual) {
    pointJackAtNoServer();
    const bool haveAlsa = access("/dev/snd/seq", F_OK) == 0;
    EXPECT_EQ(chosen("virtual"), "virtual");
    EXPECT_EQ(chosen("jack"), "jack") << "no server answers yet; one may start";
    EXPECT_EQ(chosen("alsa"), haveAlsa ? "alsa" : "virtual");
    EXPECT_EQ(chosen("auto"), haveAlsa ? "alsa" : "jack");
    EXPECT_EQ(chosen(""), chosen("auto"));
    EXPECT_EQ(chosen("coremidi"), "virtual");
    EXPECT_EQ(chosen("VIRTUAL"), "virtual") << "unknown names fall back too";
}

TEST(BackendRegistry, EnvironmentChooses) {
    pointJackAtNoServer();
    setenv("QUILL_MIDI", "virtual", 1);
    EXPECT_STREQ(platform::midi::createBackendFromEnvironment()->name(), "virtual");
    unsetenv("QUILL_MIDI");
    EXPECT_EQ(std::string(platform::midi::createBackendFromEnvironment()->name()), chosen("auto"));
}

}  // namespace
