// The in-process backend: every instance shares one process-wide world of endpoints, so that a
// test can make endpoints before the engine opens its backend. Callbacks are delivered on two
// threads per client, input on one and setup changes on the other, as a real backend does.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/delivery_thread.h"
#include "platform/midi/virtual/virtual_midi.h"

namespace platform::midi::virtual_midi {

namespace {

class VirtualBackend;

struct EndpointRecord {
    Endpoint handle;
    std::string name;
    bool isSource;
    bool alive;
    std::vector<ReceivedMessage> received;
};

// Counts deliveries that are queued or running, for waitIdle.
class PendingDeliveries {
  public:
    void add() {
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    bool waitIdle(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> guard(mutex_);
        return idle_.wait_for(guard, bound, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int64_t count_ = 0;
};

// Held by each queued delivery; a delivery that is dropped unrun counts as done as well.
class PendingToken {
  public:
    explicit PendingToken(PendingDeliveries& pending) : pending_(pending) { pending_.add(); }
    ~PendingToken() { pending_.done(); }
    PendingToken(const PendingToken&) = delete;
    PendingToken& operator=(const PendingToken&) = delete;

  private:
    PendingDeliveries& pending_;
};

struct World {
    std::mutex mutex;
    Endpoint nextHandle = 1;
    std::vector<EndpointRecord> endpoints;  // creation order, removed ones included
    std::vector<VirtualBackend*> clients;
    PendingDeliveries pending;

    EndpointRecord* find(Endpoint handle) {
        for (EndpointRecord& record : endpoints) {
            if (record.handle == handle) return &record;
        }
        return nullptr;
    }
    EndpointRecord* findAlive(Endpoint handle, bool isSource) {
        EndpointRecord* record = find(handle);
        return record && record->alive && record->isSource == isSource ? record : nullptr;
    }
    EndpointRecord* nth(int32_t index, bool isSource) {
        if (index < 0) return nullptr;
        for (EndpointRecord& record : endpoints) {
            if (!record.alive || record.isSource != isSource) continue;
            if (index-- == 0) return &record;
        }
        return nullptr;
    }
    int32_t count(bool isSource) const {
        return static_cast<int32_t>(std::count_if(
            endpoints.begin(), endpoints.end(),
            [isSource](const EndpointRecord& r) { return r.alive && r.isSource == isSource; }));
    }
    void notifyAllLocked();
    void dropConnectionsLocked(Endpoint source);
};

// Never destroyed: backend threads may still run while the process exits.
World& world() {
    static World* instance = new World;
    return *instance;
}

// Shared by the deliveries of one injection.
struct InjectedList {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<Packet> packets;
};

class VirtualBackend final : public MidiBackend {
  public:
    ~VirtualBackend() override { disposeClient(); }

    const char* name() const override { return "virtual"; }

    int32_t restart() override { return 0; }

    int32_t createClient(const char* clientName, SetupChangedCallback onSetupChanged,
                         void* ref) override {
        World& w = world();
        {
            std::lock_guard<std::mutex> guard(w.mutex);
            if (hasClient_) return kAlreadyCreated;
            hasClient_ = true;
            clientName_ = clientName ? clientName : "";
            onSetupChanged_ = onSetupChanged;
            setupRef_ = ref;
            w.clients.push_back(this);
        }
        notifier_.start();
        return 0;
    }

    void disposeClient() override {
        disposeInputPort();
        disposeOutputPort();
        World& w = world();
        {
            std::lock_guard<std::mutex> guard(w.mutex);
            if (!hasClient_) return;
            hasClient_ = false;
            onSetupChanged_ = nullptr;
            w.clients.erase(std::remove(w.clients.begin(), w.clients.end(), this), w.clients.end());
        }
        notifier_.stop();
    }

    int32_t createInputPort(const char* portName, ReadCallback onRead, void* ref) override {
        World& w = world();
        {
            std::lock_guard<std::mutex> guard(w.mutex);
            if (!hasClient_) return kNoClient;
            if (hasInput_) return kAlreadyCreated;
            hasInput_ = true;
            onRead_ = onRead;
            readRef_ = ref;
        }
        receiver_.start();
        return 0;
    }

    int32_t createOutputPort(const char* portName) override {
        std::lock_guard<std::mutex> guard(world().mutex);
        if (!hasClient_) return kNoClient;
        if (hasOutput_) return kAlreadyCreated;
        hasOutput_ = true;
        return 0;
    }

    void disposeInputPort() override {
        {
            std::lock_guard<std::mutex> guard(world().mutex);
            if (!hasInput_) return;
            hasInput_ = false;
            onRead_ = nullptr;
            connections_.clear();
        }
        receiver_.stop();
    }

    void disposeOutputPort() override {
        std::lock_guard<std::mutex> guard(world().mutex);
        hasOutput_ = false;
    }

    int32_t sourceCount() override {
        std::lock_guard<std::mutex> guard(world().mutex);
        return world().count(true);
    }

    Endpoint source(int32_t index) override {
        std::lock_guard<std::mutex> guard(world().mutex);
        const EndpointRecord* record = world().nth(index, true);
        return record ? record->handle : kNoEndpoint;
    }

    int32_t destinationCount() override {
        std::lock_guard<std::mutex> guard(world().mutex);
        return world().count(false);
    }

    Endpoint destination(int32_t index) override {
        std::lock_guard<std::mutex> guard(world().mutex);
        const EndpointRecord* record = world().nth(index, false);
        return record ? record->handle : kNoEndpoint;
    }

    std::optional<std::string> destinationName(Endpoint destination) override {
        return nameOf(destination, false);
    }

    std::optional<std::string> sourceName(Endpoint source) override { return nameOf(source, true); }

    int32_t connectSource(Endpoint source, void* connectionRef) override {
        std::lock_guard<std::mutex> guard(world().mutex);
        if (!hasInput_) return kNoPort;
        if (!world().findAlive(source, true)) return kNoSuchEndpoint;
        for (auto& connection : connections_) {
            if (connection.first == source) {
                connection.second = connectionRef;
                return 0;
            }
        }
        connections_.emplace_back(source, connectionRef);
        return 0;
    }

    int32_t disconnectSource(Endpoint source) override {
        std::lock_guard<std::mutex> guard(world().mutex);
        const auto before = connections_.size();
        dropConnectionLocked(source);
        return connections_.size() < before ? 0 : kNoSuchEndpoint;
    }

    void flush(Endpoint) override {}

    int32_t send(Endpoint destination, const uint8_t* bytes, uint16_t length) override {
        if (!bytes || length == 0) return kBadMessage;
        const uint64_t timeUs = hostTimeNs() / 1000u;
        std::lock_guard<std::mutex> guard(world().mutex);
        if (!hasOutput_) return kNoPort;
        EndpointRecord* record = world().findAlive(destination, false);
        if (!record) return kNoSuchEndpoint;
        record->received.push_back({timeUs, std::vector<uint8_t>(bytes, bytes + length)});
        return 0;
    }

    uint64_t hostTimeNs() override { return platform::engineClock().nowNs(); }

    // World side, with the world's mutex held.
    void postSetupChangedLocked() {
        if (!hasClient_ || !onSetupChanged_) return;
        auto token = std::make_shared<PendingToken>(world().pending);
        notifier_.post([callback = onSetupChanged_, ref = setupRef_, token] { callback(ref); });
    }

    void postInputLocked(Endpoint source, const std::shared_ptr<InjectedList>& list) {
        if (!hasInput_ || !onRead_) return;
        for (const auto& connection : connections_) {
            if (connection.first != source) continue;
            auto token = std::make_shared<PendingToken>(world().pending);
            receiver_.post([callback = onRead_, connectionRef = connection.second,
                            portRef = readRef_, list, token] {
                const PacketList packets{list->packets.data(),
                                         static_cast<uint32_t>(list->packets.size())};
                callback(packets, connectionRef, portRef);
            });
        }
    }

    bool isConnectedLocked(Endpoint source) const {
        return std::any_of(connections_.begin(), connections_.end(),
                           [source](const auto& c) { return c.first == source; });
    }

    void dropConnectionLocked(Endpoint source) {
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [source](const auto& c) { return c.first == source; }),
                           connections_.end());
    }

  private:
    static std::optional<std::string> nameOf(Endpoint endpoint, bool source) {
        std::lock_guard<std::mutex> guard(world().mutex);
        const EndpointRecord* record = world().findAlive(endpoint, source);
        if (!record || record->name.empty()) return std::nullopt;
        return record->name;
    }

    bool hasClient_ = false;
    std::string clientName_;
    SetupChangedCallback onSetupChanged_ = nullptr;
    void* setupRef_ = nullptr;
    bool hasInput_ = false;
    ReadCallback onRead_ = nullptr;
    void* readRef_ = nullptr;
    bool hasOutput_ = false;
    std::vector<std::pair<Endpoint, void*>> connections_;
    DeliveryThread receiver_;
    DeliveryThread notifier_;
};

void World::notifyAllLocked() {
    for (VirtualBackend* client : clients)
        client->postSetupChangedLocked();
}

void World::dropConnectionsLocked(Endpoint source) {
    for (VirtualBackend* client : clients)
        client->dropConnectionLocked(source);
}

Endpoint createEndpoint(std::string_view name, bool isSource) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    const Endpoint handle = w.nextHandle++;
    w.endpoints.push_back({handle, std::string(name), isSource, true, {}});
    w.notifyAllLocked();
    return handle;
}

}  // namespace

Endpoint createSource(std::string_view name) {
    return createEndpoint(name, true);
}

Endpoint createDestination(std::string_view name) {
    return createEndpoint(name, false);
}

bool removeEndpoint(Endpoint endpoint) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    EndpointRecord* record = w.find(endpoint);
    if (!record || !record->alive) return false;
    record->alive = false;
    if (record->isSource) w.dropConnectionsLocked(endpoint);
    w.notifyAllLocked();
    return true;
}

void removeAllEndpoints() {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    const bool anyAlive = std::any_of(w.endpoints.begin(), w.endpoints.end(),
                                      [](const EndpointRecord& r) { return r.alive; });
    for (const EndpointRecord& record : w.endpoints) {
        if (record.alive && record.isSource) w.dropConnectionsLocked(record.handle);
    }
    w.endpoints.clear();
    if (anyAlive) w.notifyAllLocked();
}

void notifySetupChanged() {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    w.notifyAllLocked();
}

bool inject(Endpoint source, std::vector<uint8_t> bytes, uint64_t timeNs) {
    std::vector<InjectedPacket> packets;
    packets.push_back({std::move(bytes), timeNs});
    return inject(source, std::move(packets));
}

bool inject(Endpoint source, std::vector<InjectedPacket> packets) {
    if (packets.empty()) return false;
    auto list = std::make_shared<InjectedList>();
    list->bytes.reserve(packets.size());
    for (InjectedPacket& packet : packets) {
        if (packet.bytes.size() > UINT16_MAX) return false;
        list->bytes.push_back(std::move(packet.bytes));
    }
    // The byte vectors no longer move, so the packets can point into them.
    for (size_t i = 0; i < packets.size(); ++i) {
        list->packets.push_back({packets[i].timeNs, static_cast<uint16_t>(list->bytes[i].size()),
                                 list->bytes[i].data()});
    }
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    if (!w.findAlive(source, true)) return false;
    for (VirtualBackend* client : w.clients)
        client->postInputLocked(source, list);
    return true;
}

std::vector<ReceivedMessage> received(Endpoint destination) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    const EndpointRecord* record = w.find(destination);
    if (!record || record->isSource) return {};
    return record->received;
}

void clearReceived(Endpoint destination) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    if (EndpointRecord* record = w.find(destination)) record->received.clear();
}

bool isConnected(Endpoint source) {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    return std::any_of(w.clients.begin(), w.clients.end(),
                       [source](const VirtualBackend* c) { return c->isConnectedLocked(source); });
}

int32_t clientCount() {
    World& w = world();
    std::lock_guard<std::mutex> guard(w.mutex);
    return static_cast<int32_t>(w.clients.size());
}

bool waitIdle(std::chrono::milliseconds bound) {
    return world().pending.waitIdle(bound);
}

std::unique_ptr<MidiBackend> createVirtualBackend() {
    return std::make_unique<VirtualBackend>();
}

}  // namespace platform::midi::virtual_midi
