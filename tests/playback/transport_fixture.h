// The sequencer linked into a test program (tests/support/linked_sequencer.h), playing to one
// virtual destination: helpers to build songs from literals, to look at the play queue while the
// player waits for EngineLock, and to read what the destination received.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "host/host.h"
#include "host/value.h"
#include "platform/midi/virtual/virtual_midi.h"
#include "playback/play_queue.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/test_support.h"

namespace transport_test {

using host::Value;
using testing_support::lingo;
namespace vm = platform::midi::virtual_midi;

struct Engine {
    host::Host* host = nullptr;
    host::Xtra* xtra = nullptr;
    platform::midi::Endpoint destination = 0;
};

// Loads the sequencer once per program and selects the virtual destination.
inline Engine& engine() {
    static Engine made = [] {
        Engine e;
        const testing_support::LinkedSequencer& linked = testing_support::linkedSequencer(
            [&] { e.destination = vm::createDestination("Playback Out"); });
        e.host = linked.host;
        e.xtra = linked.xtra;
        const Value outputs = e.xtra->call("qxGetOutputList", {}).result;
        int32_t output = 0;
        for (int32_t i = 1; i <= outputs.count(); ++i) {
            if (outputs.at(i).asString() == "Playback Out") output = i;
        }
        EXPECT_GT(output, 0) << outputs.literal();
        e.xtra->call("qxSetOutput", {Value::integer(output)});
        return e;
    }();
    return made;
}

inline host::CallResult call(std::string_view method, const std::vector<Value>& args) {
    return engine().xtra->call(method, args);
}

inline Value newSong(int32_t tracks) {
    return engine().xtra->newObject({Value::integer(tracks)}).result;
}

// A part of literal events [tick, status, data1, data2, length] at a literal start position.
inline void addPart(const Value& song, int32_t track, const char* position, const char* events) {
    call("qxCreatePart", {song, Value::integer(track), lingo(position), lingo(events)});
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

inline void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline int32_t playState() {
    engine::EngineLockGuard lock;
    return engine::instance().transport.playState;
}

// Waits until nothing plays any more, stopping the song when it plays.
inline void stopAndWait(const Value& song) {
    eventually([] { return playState() != engine::kStarting; });
    call("qxStop", {song});
    EXPECT_TRUE(eventually([] { return playState() == engine::kIdle; }));
}

// One play-queue node as (time, status, data1, data2, track).
using Node = std::array<int32_t, 5>;

inline std::vector<Node> nodesOf(const playback::NodeList& list) {
    std::vector<Node> nodes;
    for (const playback::QueueNode* n = list.head(); n != nullptr; n = list.next(*n)) {
        nodes.push_back({n->time, n->status, n->data1, n->data2, n->track});
    }
    return nodes;
}

struct Message {
    uint64_t timeUs;
    std::vector<uint8_t> bytes;
    int status() const { return bytes.empty() ? -1 : bytes[0]; }
    int data1() const { return bytes.size() > 1 ? bytes[1] : -1; }
    int data2() const { return bytes.size() > 2 ? bytes[2] : -1; }
    bool isNoteOn() const { return (status() & 0xF0) == 0x90 && data2() > 0; }
};

inline std::vector<Message> received() {
    std::vector<Message> messages;
    for (const vm::ReceivedMessage& m : vm::received(engine().destination)) {
        messages.push_back({m.timeUs, m.bytes});
    }
    return messages;
}

inline void clearReceived() {
    vm::clearReceived(engine().destination);
}

inline std::vector<Message> noteOns() {
    std::vector<Message> notes;
    for (const Message& m : received()) {
        if (m.isNoteOn()) notes.push_back(m);
    }
    return notes;
}

inline int countMessages(int status, int data1) {
    int count = 0;
    for (const Message& m : received()) {
        if (m.status() == status && m.data1() == data1) ++count;
    }
    return count;
}

}  // namespace transport_test
