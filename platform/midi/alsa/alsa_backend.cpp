// The ALSA sequencer. One input port subscribed to the readable ports of other clients (each
// event's source address tells the source), setup changes from the system announce port, and
// direct, unqueued output to the destination's address. A thread of ours reads the events and
// calls the engine; announcements go on to a second thread so that a rescan never delays input.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/backend_factories.h"
#include "platform/midi/delivery_thread.h"

namespace platform::midi {

namespace {

constexpr size_t kMaxSources = 256;
constexpr size_t kMaxInputEvent = 1024;
constexpr size_t kInputPool = 2000;  // the most events a client's input may hold

// Handles carry the sequencer address; the high bit keeps them nonzero.
Endpoint endpointOf(int client, int port) {
    return (uint64_t{1} << 32) | (static_cast<uint64_t>(client & 0xFFFF) << 16) |
           static_cast<uint64_t>(port & 0xFFFF);
}
int clientOf(Endpoint e) {
    return static_cast<int>((e >> 16) & 0xFFFF);
}
int portOf(Endpoint e) {
    return static_cast<int>(e & 0xFFFF);
}
bool plausible(Endpoint e) {
    return (e >> 32) == 1;
}

struct SourceSlot {
    std::atomic<Endpoint> source{kNoEndpoint};
    std::atomic<void*> connectionRef{nullptr};
};

struct PortEntry {
    Endpoint handle;
    std::string name;
};

class AlsaBackend final : public MidiBackend {
  public:
    explicit AlsaBackend(snd_seq_t* seq)
        : seq_(seq), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        snd_midi_event_new(kMaxInputEvent, &decoder_);
        snd_midi_event_new(16, &encoder_);
        if (decoder_) snd_midi_event_no_status(decoder_, 1);  // every message with its status
        if (encoder_) snd_midi_event_no_status(encoder_, 1);
    }

    ~AlsaBackend() override {
        disposeClient();
        if (reader_.joinable()) reader_.join();
        if (decoder_) snd_midi_event_free(decoder_);
        if (encoder_) snd_midi_event_free(encoder_);
        if (wake_ >= 0) close(wake_);
        snd_seq_close(seq_);
    }

    const char* name() const override { return "alsa"; }

    int32_t restart() override { return 0; }

    int32_t createClient(const char* clientName, SetupChangedCallback onSetupChanged,
                         void* ref) override {
        if (hasClient_) return kAlreadyCreated;
        if (!decoder_ || !encoder_ || wake_ < 0) return kSystemFailed;
        std::lock_guard<std::mutex> guard(seqMutex_);
        snd_seq_set_client_name(seq_, clientName && *clientName ? clientName : "quill");
        // Input waits in the sequencer while the engine holds the reader up, and the sequencer
        // discards a client's whole input when it overflows: take the largest pool it grants
        // instead of its default of 200 events.
        if (snd_seq_set_client_pool_input(seq_, kInputPool) < 0) {
            snd_seq_set_client_pool_input(seq_, kInputPool / 4);
        }
        ownClient_ = snd_seq_client_id(seq_);
        announcePort_ = snd_seq_create_simple_port(
            seq_, "announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_APPLICATION);
        if (announcePort_ < 0) return kSystemFailed;
        snd_seq_connect_from(seq_, announcePort_, SND_SEQ_CLIENT_SYSTEM,
                             SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        onSetupChanged_ = onSetupChanged;
        setupRef_ = ref;
        hasClient_ = true;
        notifier_.start();
        if (reader_.joinable()) reader_.join();  // one that a dispose left finishing
        readerQuit_.store(false);
        reader_ = std::thread([this] { readEvents(); });
        return 0;
    }

    void disposeClient() override {
        if (!hasClient_) return;
        disposeInputPort();
        disposeOutputPort();
        readerQuit_.store(true, std::memory_order_seq_cst);
        const uint64_t one = 1;
        if (write(wake_, &one, sizeof one) < 0) {
        }
        // The reader may be delivering input and waiting for the lock our caller holds; then
        // it ends by itself and is joined later.
        if (!delivering_.load(std::memory_order_seq_cst) &&
            reader_.get_id() != std::this_thread::get_id()) {
            reader_.join();
        }
        notifier_.stop();
        std::lock_guard<std::mutex> guard(seqMutex_);
        if (announcePort_ >= 0) snd_seq_delete_simple_port(seq_, announcePort_);
        announcePort_ = -1;
        hasClient_ = false;
    }

    int32_t createInputPort(const char* portName, ReadCallback onRead, void* ref) override {
        if (!hasClient_) return kNoClient;
        if (inputPort_ >= 0) return kAlreadyCreated;
        std::lock_guard<std::mutex> guard(seqMutex_);
        const int port = snd_seq_create_simple_port(
            seq_, portName && *portName ? portName : "input",
            SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return kSystemFailed;
        onRead_ = onRead;
        readRef_ = ref;
        inputPort_ = port;
        inputEnabled_.store(true, std::memory_order_seq_cst);
        return 0;
    }

    int32_t createOutputPort(const char* portName) override {
        if (!hasClient_) return kNoClient;
        if (outputPort_ >= 0) return kAlreadyCreated;
        std::lock_guard<std::mutex> guard(seqMutex_);
        const int port = snd_seq_create_simple_port(
            seq_, portName && *portName ? portName : "output",
            SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return kSystemFailed;
        outputPort_ = port;
        return 0;
    }

    void disposeInputPort() override {
        if (inputPort_ < 0) return;
        inputEnabled_.store(false, std::memory_order_seq_cst);
        std::lock_guard<std::mutex> guard(seqMutex_);
        for (SourceSlot& slot : slots_) {
            const Endpoint source = slot.source.exchange(kNoEndpoint);
            if (source != kNoEndpoint) {
                snd_seq_disconnect_from(seq_, inputPort_, clientOf(source), portOf(source));
            }
        }
        snd_seq_delete_simple_port(seq_, inputPort_);
        inputPort_ = -1;
    }

    void disposeOutputPort() override {
        if (outputPort_ < 0) return;
        std::lock_guard<std::mutex> guard(seqMutex_);
        drainLocked();  // nothing sent is lost with the port
        snd_seq_delete_simple_port(seq_, outputPort_);
        outputPort_ = -1;
    }

    int32_t sourceCount() override {
        std::lock_guard<std::mutex> guard(listMutex_);
        sources_ = listPorts(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        return static_cast<int32_t>(sources_.size());
    }

    Endpoint source(int32_t index) override {
        std::lock_guard<std::mutex> guard(listMutex_);
        if (index < 0 || static_cast<size_t>(index) >= sources_.size()) return kNoEndpoint;
        return sources_[static_cast<size_t>(index)].handle;
    }

    int32_t destinationCount() override {
        std::lock_guard<std::mutex> guard(listMutex_);
        destinations_ = listPorts(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
        return static_cast<int32_t>(destinations_.size());
    }

    Endpoint destination(int32_t index) override {
        std::lock_guard<std::mutex> guard(listMutex_);
        if (index < 0 || static_cast<size_t>(index) >= destinations_.size()) return kNoEndpoint;
        return destinations_[static_cast<size_t>(index)].handle;
    }

    std::optional<std::string> destinationName(Endpoint destination) override {
        return portNamed(destination, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    }

    std::optional<std::string> sourceName(Endpoint source) override {
        return portNamed(source, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    }

    int32_t connectSource(Endpoint source, void* connectionRef) override {
        if (inputPort_ < 0) return kNoPort;
        if (!plausible(source)) return kNoSuchEndpoint;
        SourceSlot* free = nullptr;
        for (SourceSlot& slot : slots_) {
            const Endpoint present = slot.source.load();
            if (present == source) {
                slot.connectionRef.store(connectionRef, std::memory_order_release);
                return 0;
            }
            if (present == kNoEndpoint && !free) free = &slot;
        }
        if (!free) return kTooManySources;
        std::lock_guard<std::mutex> guard(seqMutex_);
        if (snd_seq_connect_from(seq_, inputPort_, clientOf(source), portOf(source)) < 0) {
            return kNoSuchEndpoint;
        }
        // The reference first, so the reader never sees the source without it.
        free->connectionRef.store(connectionRef, std::memory_order_release);
        free->source.store(source, std::memory_order_release);
        return 0;
    }

    int32_t disconnectSource(Endpoint source) override {
        for (SourceSlot& slot : slots_) {
            if (slot.source.load() != source) continue;
            slot.source.store(kNoEndpoint, std::memory_order_release);
            std::lock_guard<std::mutex> guard(seqMutex_);
            if (inputPort_ >= 0) {
                snd_seq_disconnect_from(seq_, inputPort_, clientOf(source), portOf(source));
            }
            return 0;
        }
        return kNoSuchEndpoint;
    }

    // Everything sent has left our client once the sequencer's output pool of ours is free again:
    // the events are then in the destination's input or at a kernel client such as Midi Through.
    void flush(Endpoint) override {
        std::lock_guard<std::mutex> guard(seqMutex_);
        drainLocked();
    }

    int32_t send(Endpoint destination, const uint8_t* bytes, uint16_t length) override {
        if (!bytes || length == 0 || length > 3) return kBadMessage;
        if (!plausible(destination)) return kNoSuchEndpoint;
        std::lock_guard<std::mutex> guard(seqMutex_);
        if (outputPort_ < 0) return kNoPort;
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_midi_event_reset_encode(encoder_);
        if (snd_midi_event_encode(encoder_, bytes, length, &event) <= 0 ||
            event.type == SND_SEQ_EVENT_NONE) {
            return kBadMessage;
        }
        snd_seq_ev_set_source(&event, outputPort_);
        snd_seq_ev_set_direct(&event);
        // Clients that subscribed to our output port themselves (aconnect, a patchbay) hear what
        // the destination hears; a destination among them hears it once, as a subscriber.
        if (subscribersStale_.exchange(false)) readSubscribersLocked();
        const bool subscribed =
            std::find(subscribers_.begin(), subscribers_.end(), destination) != subscribers_.end();
        // Direct output is delivered in the call: into the destination's input, or refused
        // when that is full (and the sequencer then clears that input at its next read). So a
        // change of destination needs no drain: what went to the old one is there already.
        int status = 0;
        if (!subscribed) {
            snd_seq_ev_set_dest(&event, clientOf(destination), portOf(destination));
            status = snd_seq_event_output_direct(seq_, &event);
        }
        if (!subscribers_.empty()) {
            snd_seq_ev_set_subs(&event);
            const int toSubscribers = snd_seq_event_output_direct(seq_, &event);
            if (subscribed) status = toSubscribers;
        }
        return status < 0 ? kSystemFailed : 0;
    }

    uint64_t hostTimeNs() override { return systemClock().nowNs(); }

  private:
    // The name of one port of those with the capabilities, "client:port".
    std::optional<std::string> portNamed(Endpoint endpoint, unsigned int capabilities) {
        if (!plausible(endpoint)) return std::nullopt;
        std::lock_guard<std::mutex> guard(listMutex_);
        for (const PortEntry& entry : listPorts(capabilities)) {
            if (entry.handle == endpoint) {
                if (entry.name.empty()) return std::nullopt;
                return entry.name;
            }
        }
        return std::nullopt;
    }

    static constexpr int kDrainMs = 200;

    // The ports subscribed to our output port, read again after the system announces a change
    // of subscriptions. Caller holds seqMutex_.
    void readSubscribersLocked() {
        subscribers_.clear();
        if (outputPort_ < 0) return;
        snd_seq_query_subscribe_t* query = nullptr;
        snd_seq_query_subscribe_alloca(&query);
        snd_seq_addr_t ours{static_cast<unsigned char>(ownClient_),
                            static_cast<unsigned char>(outputPort_)};
        snd_seq_query_subscribe_set_root(query, &ours);
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
        snd_seq_query_subscribe_set_index(query, 0);
        while (snd_seq_query_port_subscribers(seq_, query) >= 0) {
            const snd_seq_addr_t* to = snd_seq_query_subscribe_get_addr(query);
            subscribers_.push_back(endpointOf(to->client, to->port));
            snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
        }
    }

    // Sends what the library buffers and waits, boundedly, until the sequencer has passed on
    // every event of ours. Caller holds seqMutex_.
    void drainLocked() {
        snd_seq_client_pool_t* pool = nullptr;
        snd_seq_client_pool_alloca(&pool);
        for (int ms = 0;; ++ms) {
            const int pending = snd_seq_drain_output(seq_);
            if (pending < 0 && pending != -EAGAIN) return;
            if (pending == 0) {
                if (snd_seq_get_client_pool(seq_, pool) < 0) return;
                if (snd_seq_client_pool_get_output_free(pool) >=
                    snd_seq_client_pool_get_output_pool(pool)) {
                    return;
                }
            }
            if (ms >= kDrainMs) return;
            usleep(1000);
        }
    }

    std::vector<PortEntry> listPorts(unsigned int capabilities) {
        std::vector<PortEntry> entries;
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        std::lock_guard<std::mutex> guard(seqMutex_);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            if (id == SND_SEQ_CLIENT_SYSTEM || id == ownClient_) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                const unsigned int caps = snd_seq_port_info_get_capability(port);
                if ((caps & capabilities) != capabilities) continue;
                if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                const char* clientName = snd_seq_client_info_get_name(client);
                const char* portName = snd_seq_port_info_get_name(port);
                entries.push_back(
                    {endpointOf(id, snd_seq_port_info_get_port(port)),
                     std::string(clientName ? clientName : "") + ":" + (portName ? portName : "")});
            }
        }
        return entries;
    }

    // The reader thread: waits on the sequencer and on our wake-up descriptor.
    void readEvents() {
        std::vector<pollfd> descriptors;
        {
            std::lock_guard<std::mutex> guard(seqMutex_);
            const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
            descriptors.resize(static_cast<size_t>(count > 0 ? count : 0) + 1);
            snd_seq_poll_descriptors(seq_, descriptors.data() + 1, static_cast<unsigned int>(count),
                                     POLLIN);
        }
        descriptors[0] = {wake_, POLLIN, 0};
        std::array<uint8_t, kMaxInputEvent> bytes{};
        while (!readerQuit_.load()) {
            if (poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR) break;
            if (readerQuit_.load()) break;
            if (descriptors[0].revents & POLLIN) {
                uint64_t count = 0;  // a wake-up from an earlier client's dispose
                if (::read(wake_, &count, sizeof count) < 0) {
                }
            }
            for (;;) {
                // Copy out what we need under the lock; deliver without it.
                bool announcement = false;
                ReadCallback onRead = nullptr;
                void* readRef = nullptr;
                int type = SND_SEQ_EVENT_NONE;
                Endpoint from = kNoEndpoint;
                int announcedClient = -1;
                long length = 0;
                {
                    std::lock_guard<std::mutex> guard(seqMutex_);
                    snd_seq_event_t* event = nullptr;
                    const int status = snd_seq_event_input(seq_, &event);
                    if (status == -ENOSPC) continue;  // input overrun: events were lost
                    if (status < 0 || !event) break;
                    announcement = event->dest.port == announcePort_;
                    type = event->type;
                    from = endpointOf(event->source.client, event->source.port);
                    announcedClient = event->data.addr.client;
                    if (event->dest.port == inputPort_ && inputPort_ >= 0) {
                        onRead = onRead_;
                        readRef = readRef_;
                        snd_midi_event_reset_decode(decoder_);
                        length = snd_midi_event_decode(decoder_, bytes.data(),
                                                       static_cast<long>(bytes.size()), event);
                    }
                }
                if (announcement) {
                    announce(type, announcedClient);
                } else if (length > 0 && onRead) {
                    deliver(from, bytes.data(), static_cast<uint16_t>(length), onRead, readRef);
                }
            }
        }
    }

    void announce(int type, int client) {
        switch (type) {
            case SND_SEQ_EVENT_CLIENT_START:
            case SND_SEQ_EVENT_CLIENT_EXIT:
            case SND_SEQ_EVENT_CLIENT_CHANGE:
            case SND_SEQ_EVENT_PORT_START:
            case SND_SEQ_EVENT_PORT_EXIT:
            case SND_SEQ_EVENT_PORT_CHANGE:
                if (client == ownClient_ || !onSetupChanged_) return;
                notifier_.post([callback = onSetupChanged_, ref = setupRef_] { callback(ref); });
                return;
            case SND_SEQ_EVENT_PORT_SUBSCRIBED:
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
                subscribersStale_.store(true);
                return;
            default:
                return;
        }
    }

    void deliver(Endpoint from, const uint8_t* bytes, uint16_t length, ReadCallback onRead,
                 void* readRef) {
        delivering_.store(true, std::memory_order_seq_cst);
        if (inputEnabled_.load(std::memory_order_seq_cst) && !readerQuit_.load()) {
            // A client that writes into our input port without a subscription (aplaymidi -p)
            // is a source too: its own address is the connection's reference.
            void* ref = reinterpret_cast<void*>(static_cast<uintptr_t>(from));
            for (const SourceSlot& slot : slots_) {
                if (slot.source.load(std::memory_order_acquire) != from) continue;
                ref = slot.connectionRef.load(std::memory_order_acquire);
                break;
            }
            const Packet packet{systemClock().nowNs(), length, bytes};
            const PacketList list{&packet, 1};
            onRead(list, ref, readRef);
        }
        delivering_.store(false, std::memory_order_seq_cst);
    }

    snd_seq_t* seq_;
    int wake_;
    snd_midi_event_t* decoder_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    std::mutex seqMutex_;
    bool hasClient_ = false;
    int ownClient_ = -1;
    int announcePort_ = -1;
    int inputPort_ = -1;
    int outputPort_ = -1;
    SetupChangedCallback onSetupChanged_ = nullptr;
    void* setupRef_ = nullptr;
    ReadCallback onRead_ = nullptr;
    void* readRef_ = nullptr;
    std::array<SourceSlot, kMaxSources> slots_;
    std::vector<Endpoint> subscribers_;  // guarded by seqMutex_
    std::atomic<bool> subscribersStale_{true};
    std::mutex listMutex_;
    std::vector<PortEntry> sources_;
    std::vector<PortEntry> destinations_;
    std::thread reader_;
    std::atomic<bool> readerQuit_{false};
    std::atomic<bool> inputEnabled_{false};
    std::atomic<bool> delivering_{false};
    DeliveryThread notifier_;
};

}  // namespace

std::unique_ptr<MidiBackend> createAlsaBackend() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
    return std::make_unique<AlsaBackend>(seq);
}

}  // namespace platform::midi
