// The MIDI operations the device layer asks of the platform. One interface; the backends (ALSA
// sequencer, JACK, in-process virtual) each implement it in a file of their own and are chosen
// through backend_registry.
//
// Threads: every operation may be called from any thread with the engine lock held. The read
// callback runs on the backend's receive thread and the setup-change callback on the backend's
// notification thread; neither starts after disposeClient (or disposeInputPort, for the read
// callback) returns. One that is already running on its own thread may still finish: dispose
// does not wait for it, since it may be waiting for the engine lock that the caller holds.
// Real-time paths never allocate, print or block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::midi {

// An opaque, nonzero handle of a source or destination; 0 is none. Stable while the endpoint
// exists.
using Endpoint = uint64_t;
inline constexpr Endpoint kNoEndpoint = 0;

// One received packet: the bytes of one or more complete messages with the host time (ns, on the
// clock of hostTimeNs) at which they arrived.
struct Packet {
    uint64_t timeNs;
    uint16_t length;
    const uint8_t* bytes;
};

struct PacketList {
    const Packet* packets;
    uint32_t count;
};

// connectionRef: what connectSource was given for the source the packets came from.
using ReadCallback = void (*)(const PacketList& packets, void* connectionRef, void* portRef);
using SetupChangedCallback = void (*)(void* ref);

class MidiBackend {
  public:
    virtual ~MidiBackend() = default;
    virtual const char* name() const = 0;

    // Statuses: 0 success, else a BackendError (platform/midi/backend_error.h).
    virtual int32_t restart() = 0;
    virtual int32_t createClient(const char* clientName, SetupChangedCallback onSetupChanged,
                                 void* ref) = 0;
    virtual void disposeClient() = 0;
    virtual int32_t createInputPort(const char* portName, ReadCallback onRead, void* ref) = 0;
    virtual int32_t createOutputPort(const char* portName) = 0;
    virtual void disposeInputPort() = 0;
    virtual void disposeOutputPort() = 0;

    // Endpoints of other clients, in a stable order between a count and the following gets.
    virtual int32_t sourceCount() = 0;
    virtual Endpoint source(int32_t index) = 0;
    virtual int32_t destinationCount() = 0;
    virtual Endpoint destination(int32_t index) = 0;
    virtual std::optional<std::string> destinationName(Endpoint destination) = 0;
    virtual std::optional<std::string> sourceName(Endpoint source) = 0;

    virtual int32_t connectSource(Endpoint source, void* connectionRef) = 0;
    virtual int32_t disconnectSource(Endpoint source) = 0;
    virtual void flush(Endpoint endpoint) = 0;

    // Sends one message of 1 to 3 bytes to the destination at once.
    virtual int32_t send(Endpoint destination, const uint8_t* bytes, uint16_t length) = 0;

    // The clock of packet time stamps, in nanoseconds (CLOCK_MONOTONIC for every backend).
    virtual uint64_t hostTimeNs() = 0;
};

// QUILL_MIDI = auto | alsa | jack | virtual (auto when unset or empty). auto takes ALSA when
// /dev/snd/seq exists, else JACK, whose server may be running or start later (its ports are
// listed while one runs). Never null: an unknown or unavailable choice falls back to virtual with
// a message on standard error.
std::unique_ptr<MidiBackend> createBackend(std::string_view choice);
std::unique_ptr<MidiBackend> createBackendFromEnvironment();

}  // namespace platform::midi
