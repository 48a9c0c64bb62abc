// MIDI input read by the command itself, through the platform's MIDI backends: the sequencer's
// input layer keeps only notes and the pedal, and its methods give only a count of the inputs.
// quill inputs, monitor and record list, choose and read the inputs here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/midi_backend.h"

namespace cli {

struct InputPort {
    int number = 0;  // from 1, in the backend's order
    platform::midi::Endpoint endpoint = platform::midi::kNoEndpoint;
    std::string name;
};

// One message as it came: a channel message (2 or 3 bytes, the status first) or a system
// exclusive message (0xF0 ... 0xF7), with the time it arrived (ns, on the backend's clock).
struct TimedMessage {
    uint64_t timeNs = 0;
    std::vector<uint8_t> bytes;
};

// Splits a packet's bytes into its channel and system exclusive messages, running status
// resolved within the packet; system common and real-time messages are left out, as is a byte
// that belongs to no message.
std::vector<std::vector<uint8_t>> channelMessages(const uint8_t* bytes, size_t length);

class MidiInput {
  public:
    // A client of the backend QUILL_MIDI chooses, named clientName, with an input port.
    explicit MidiInput(const std::string& clientName);
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // False when the client or its port could not be made.
    bool ready() const { return ready_; }
    const char* backendName() const;

    std::vector<InputPort> ports();
    // "" for every input, a number of ports(), or part of a name (case-insensitive: the first
    // that contains it). Empty with *why when nothing matches.
    std::vector<InputPort> choose(const std::string& wanted, std::string* why);
    // Connects the ports; false with *why when one cannot be.
    bool listen(const std::vector<InputPort>& ports, std::string* why);

    // The messages that came since the last call, in order of arrival.
    std::vector<TimedMessage> take();
    uint64_t nowNs();
    // Messages dropped because the command did not take them in time (over a million waiting).
    uint64_t dropped();

  private:
    static void onRead(const platform::midi::PacketList& packets, void* connectionRef,
                       void* portRef);

    std::unique_ptr<platform::midi::MidiBackend> backend_;
    bool ready_ = false;
    std::mutex mutex_;
    std::vector<TimedMessage> waiting_;
    uint64_t dropped_ = 0;
    std::vector<platform::midi::Endpoint> connected_;
};

}  // namespace cli
