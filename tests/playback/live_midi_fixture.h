// The sequencer linked into the test program (tests/support/linked_sequencer.h) with virtual
// endpoints made before the engine starts, and helpers to inject input and read what a destination
// got.
#pragma once

#include <gtest/gtest.h>

#include <time.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "host/value.h"
#include "platform/midi/virtual/virtual_midi.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/test_support.h"

namespace live_test {

using host::Value;
using testing_support::lingo;
using Bytes = std::vector<uint8_t>;

inline constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Sets the environment the engine reads when it starts; soundFont may name a missing file.
inline void setEngineEnvironment(const char* soundFont = kSoundFont) {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    setenv("QUILL_SOUNDFONT", soundFont, 1);
}

struct Engine {
    host::Host* host = nullptr;
    host::Xtra* xtra = nullptr;
};

inline Engine* startedEngine = nullptr;

// Shuts the engine down after the last test, so that its tasks and the synthesizer's render
// thread have ended before the process runs its static destructors.
class ShutdownAtEnd : public ::testing::Environment {
  public:
    void TearDown() override {
        if (startedEngine != nullptr) startedEngine->xtra->call("vnmShutDown", {});
    }
};

inline ::testing::Environment* const kShutdownAtEnd =
    ::testing::AddGlobalTestEnvironment(new ShutdownAtEnd);

// Loads the sequencer once per program; before is run first (environment, endpoints).
inline Engine& engineWith(const std::function<void()>& before) {
    static Engine engine = [&] {
        const testing_support::LinkedSequencer& linked = testing_support::linkedSequencer(before);
        return Engine{linked.host, linked.xtra};
    }();
    startedEngine = &engine;
    return engine;
}

// Waits up to the bound for the condition; generous, since the tasks run in real time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace vm = platform::midi::virtual_midi;
using Destination = platform::midi::Endpoint;
using Source = platform::midi::Endpoint;

inline Destination addDestination(std::string_view name) {
    return vm::createDestination(name);
}
inline Source addSource(std::string_view name) {
    return vm::createSource(name);
}

// The host clock of packet time stamps.
inline uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Injects one packet and waits until the engine has taken it.
inline void inject(Source source, Bytes bytes, uint64_t timeNs) {
    ASSERT_TRUE(vm::inject(source, std::move(bytes), timeNs));
    ASSERT_TRUE(vm::waitIdle());
}

inline void settle() {
    ASSERT_TRUE(vm::waitIdle());
}

// The bytes of every message the destination received, oldest first.
inline std::vector<Bytes> received(Destination destination) {
    std::vector<Bytes> messages;
    for (const vm::ReceivedMessage& message : vm::received(destination)) {
        messages.push_back(message.bytes);
    }
    return messages;
}

inline void clearReceived(Destination destination) {
    vm::clearReceived(destination);
}

}  // namespace live_test
