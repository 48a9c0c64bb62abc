// The in-process MIDI world: sources and destinations that live in this process, for tests and
// for headless use. One world per process, shared by every virtual backend, so a test can make
// endpoints before the engine creates its backend and inspect them afterwards.
//
// Delivery is asynchronous, as with a real backend: injected input reaches the read callback on
// the backend's receive thread, and setup changes reach the setup-change callback on the
// backend's notification thread (two threads per client). waitIdle() waits until everything
// issued so far has been delivered and every callback has returned.
//
// Time: the virtual backend's host time is the engine clock (CLOCK_MONOTONIC unless a test
// installed another clock), so fake-clock tests see their own time in what was sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midi/midi_backend.h"

namespace platform::midi::virtual_midi {

// One message as a destination received it, with the host time of the send in microseconds.
struct ReceivedMessage {
    uint64_t timeUs;
    std::vector<uint8_t> bytes;
};

// One packet of an injected packet list.
struct InjectedPacket {
    std::vector<uint8_t> bytes;
    uint64_t timeNs;
};

// Endpoints get handles that are never reused. Creating or removing one sends a setup change to
// every client. Sources and destinations are listed in creation order.
Endpoint createSource(std::string_view name);
Endpoint createDestination(std::string_view name);
// False when the endpoint does not exist (any more). A removed destination keeps its record.
bool removeEndpoint(Endpoint endpoint);
// Removes every endpoint and every record; one setup change when anything was removed.
void removeAllEndpoints();
// A setup change without any change of endpoints.
void notifySetupChanged();

// Input from a source: one packet list per call, delivered to every input port that has the source
// connected, with the connection reference given at connect time. False when the source does not
// exist or a packet is longer than 65535 bytes.
bool inject(Endpoint source, std::vector<uint8_t> bytes, uint64_t timeNs);
bool inject(Endpoint source, std::vector<InjectedPacket> packets);

// What a destination received, oldest first; empty for an unknown endpoint.
std::vector<ReceivedMessage> received(Endpoint destination);
void clearReceived(Endpoint destination);

// Whether some input port has the source connected.
bool isConnected(Endpoint source);
// Clients created and not yet disposed.
int32_t clientCount();

// Waits until every injected packet list and every setup change issued before the call has been
// delivered and its callback has returned. False when that took longer than the bound. Never call
// it while holding a lock that the callbacks take (the engine lock).
bool waitIdle(std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

std::unique_ptr<MidiBackend> createVirtualBackend();

}  // namespace platform::midi::virtual_midi
