// One JACK client's life on one server. Sources are the MIDI output ports of other clients and
// destinations their MIDI input ports. The process callback is the only real-time code: it copies
// input into a ring for our receive thread and writes queued output at a frame offset that keeps
// one period of constant latency; what does not fit a period's buffer waits for the next period.
// flush waits until the callback has written everything sent. Setup changes are handed from JACK's
// notification thread to a thread of ours, so the engine may take its lock in the callback.
// Closing never waits on a server that stopped answering: every call into the library on the
// way out is bounded, and a client whose server froze is left behind rather than closed.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <time.h>

#include "platform/bounded_call.h"
#include "platform/clock.h"
#include "platform/jack_messages.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/delivery_thread.h"
#include "platform/midi/jack/byte_ring.h"
#include "platform/midi/jack/jack_clock.h"
#include "platform/midi/jack/jack_session.h"
#include "platform/task.h"

namespace platform::midi {

namespace {

// JACK mixes everything connected to one port into one buffer, so each connected source gets a
// port of its own and the port tells the source. The first is the input port proper.
constexpr size_t kMaxInputs = 64;
constexpr size_t kMaxInputEvent = 1024;  // longer system-exclusive messages are dropped
constexpr size_t kInputRingBytes = 1 << 17;
constexpr size_t kOutputRingBytes = 1 << 15;  // 4096 messages
// flush waits for the messages sent so far to be written plus two cycles for the peers to read
// them; it gives up after this many periods without progress (or kFlushFloorNs, whichever is
// longer), and after kFlushLongestNs in all, since a server that stopped calling us would
// otherwise hold the caller forever.
constexpr uint64_t kFlushPeriods = 10;
constexpr uint64_t kFlushFloorNs = 100000000;
constexpr uint64_t kFlushLongestNs = 2000000000;
// Closing asks first whether the server still runs our cycles: one more must come within this
// many periods (or kAnswerFloorNs, whichever is longer), or the server counts as stopped. Each
// call into the library on the way out then gets kCloseCallBound to return.
constexpr uint64_t kAnswerPeriods = 10;
constexpr uint64_t kAnswerFloorNs = 200000000;
constexpr auto kCloseCallBound = std::chrono::milliseconds(2000);
constexpr int kProbeAttempts = 3;

struct InputRecordHeader {
    jack_time_t timeUs;  // on JACK's clock
    uint16_t slot;
    uint16_t length;
};

struct OutputRecord {
    jack_nframes_t sendFrame;
    uint8_t length;
    uint8_t bytes[3];
};

struct InputSlot {
    std::atomic<jack_port_t*> port{nullptr};
    std::atomic<bool> active{false};
    std::atomic<void*> connectionRef{nullptr};
    // Guarded by the connection mutex.
    Endpoint source = kNoEndpoint;
    std::string theirName;
    bool pending = false;  // the connection is still to be made
};

struct PortEntry {
    Endpoint handle;
    std::string name;
};

// What tells one port from another: the server gives a freed port's id to the next port
// registered, so a port that left and another that joined may share one; with the name they
// differ. The handle a port is given stays while the port is listed.
using PortIdentity = std::pair<jack_uuid_t, std::string>;

class JackClientSession;

// What JACK's callbacks reach the backend through. A client whose server froze is never closed
// (a close would wait for the server without limit), so its callbacks may come after the
// backend is gone, when the server goes on: they find no owner here and do nothing but keep the
// abandoned output port silent. The record is then left behind with the client.
struct CallbackGate {
    explicit CallbackGate(JackClientSession* backend) : owner(backend) {}
    std::atomic<JackClientSession*> owner;
    std::atomic<int> inside{0};  // callbacks running
    std::atomic<jack_port_t*> abandonedOutput{nullptr};
};

// A callback's passage through the gate: the owner it may use until it leaves. Detaching (owner
// set to none, then waiting until no callback is inside) pairs with this through sequentially
// consistent operations, so a callback either sees no owner or is waited for.
class GatePassage {
  public:
    explicit GatePassage(void* gate) : gate_(static_cast<CallbackGate*>(gate)) {
        gate_->inside.fetch_add(1);
        owner_ = gate_->owner.load();
    }
    ~GatePassage() { gate_->inside.fetch_sub(1); }
    GatePassage(const GatePassage&) = delete;
    GatePassage& operator=(const GatePassage&) = delete;
    JackClientSession* owner() const { return owner_; }
    CallbackGate& gate() const { return *gate_; }

  private:
    CallbackGate* gate_;
    JackClientSession* owner_;
};

// Calls into the library on the way out are made with platform::callWithin: a server that
// stopped (SIGSTOP) answers no request, and the library waits for its answer without limit.
using platform::callWithin;

class JackClientSession final : public JackSession {
  public:
    JackClientSession() : inputRing_(kInputRingBytes), outputRing_(kOutputRingBytes) {
        sem_init(&inputReady_, 0, 0);
    }

    ~JackClientSession() override {
        disposeClient();
        if (receiver_.joinable()) receiver_.join();
        sem_destroy(&inputReady_);
    }

    const char* name() const override { return "jack"; }

    bool serverGone() const override { return serverGone_.load(); }

    int32_t restart() override { return 0; }

    int32_t createClient(const char* clientName, SetupChangedCallback onSetupChanged,
                         void* ref) override {
        if (client_) return kAlreadyCreated;
        platform::quietJackMessages();
        jack_status_t status{};
        client_ = jack_client_open(clientName && *clientName ? clientName : "quill",
                                   JackNoStartServer, &status);
        if (!client_) return kNoClient;
        serverGone_.store(false);
        abandoned_ = false;
        onSetupChanged_ = onSetupChanged;
        setupRef_ = ref;
        clock_.calibrate();
        gate_ = new CallbackGate(this);
        jack_set_process_callback(client_, &JackClientSession::process, gate_);
        jack_set_port_registration_callback(client_, &JackClientSession::portRegistered, gate_);
        jack_set_client_registration_callback(client_, &JackClientSession::clientRegistered, gate_);
        jack_set_xrun_callback(client_, &JackClientSession::xrun, gate_);
        jack_on_info_shutdown(client_, &JackClientSession::serverShutDown, gate_);
        notifier_.start();
        if (jack_activate(client_) != 0) {
            notifier_.stop();
            closeClient();
            return kSystemFailed;
        }
        active_.store(true);
        // The server's process threads must never wait for ours (the player, the synthesizer).
        if (jack_is_realtime(client_))
            platform::keepRealtimeBelow(jack_client_real_time_priority(client_));
        return 0;
    }

    void disposeClient() override {
        if (!client_) return;
        disposeInputPort();
        notifier_.stop();
        {
            // After the deactivation nothing more is written: what is queued goes out first.
            std::lock_guard<std::mutex> guard(sendMutex_);
            flushLocked();
        }
        // A client whose server died is only closed: the library answers nothing else then.
        if (serverAnswers()) {
            jack_client_t* client = client_;
            if (!callWithin([client] { jack_deactivate(client); }, kCloseCallBound)) abandon();
        }
        active_.store(false);
        disposeOutputPort();
        closeClient();
    }

    int32_t createInputPort(const char* portName, ReadCallback onRead, void* ref) override {
        if (!client_) return kNoClient;
        if (inputs_[0].port.load()) return kAlreadyCreated;
        inputPortName_ = portName && *portName ? portName : "input";
        jack_port_t* port = jack_port_register(client_, inputPortName_.c_str(),
                                               JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!port) return kSystemFailed;
        onRead_ = onRead;
        readRef_ = ref;
        startReceiver();
        inputs_[0].port.store(port, std::memory_order_release);
        return 0;
    }

    int32_t createOutputPort(const char* portName) override {
        if (!client_) return kNoClient;
        if (outputPort_.load()) return kAlreadyCreated;
        jack_port_t* port = jack_port_register(client_, portName && *portName ? portName : "output",
                                               JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port) return kSystemFailed;
        outputPort_.store(port, std::memory_order_release);
        return 0;
    }

    void disposeInputPort() override {
        stopReceiver();
        std::lock_guard<std::mutex> guard(connectMutex_);
        std::vector<jack_port_t*> ports;
        for (InputSlot& slot : inputs_) {
            jack_port_t* port = slot.port.exchange(nullptr, std::memory_order_acq_rel);
            slot.active.store(false);
            slot.source = kNoEndpoint;
            slot.pending = false;
            if (port) ports.push_back(port);
        }
        if (!ports.empty() && client_ && serverAnswers()) {
            jack_client_t* client = client_;
            if (!callWithin(
                    [client, ports] {
                        for (jack_port_t* port : ports)
                            jack_port_unregister(client, port);
                    },
                    kCloseCallBound)) {
                abandon();
            }
        }
    }

    void disposeOutputPort() override {
        std::lock_guard<std::mutex> guard(sendMutex_);
        flushLocked();
        jack_port_t* port = outputPort_.exchange(nullptr, std::memory_order_acq_rel);
        if (port && client_ && serverAnswers()) {
            jack_client_t* client = client_;
            if (!callWithin([client, port] { jack_port_unregister(client, port); },
                            kCloseCallBound)) {
                abandon(port);
            }
        } else if (port && abandoned_ && gate_) {
            gate_->abandonedOutput.store(port);
        }
        connectedDestination_ = kNoEndpoint;
        reportLosses();
    }

    int32_t sourceCount() override {
        std::lock_guard<std::mutex> guard(listMutex_);
        sources_ = listPorts(JackPortIsOutput);
        return static_cast<int32_t>(sources_.size());
    }

    Endpoint source(int32_t index) override {
        std::lock_guard<std::mutex> guard(listMutex_);
        if (index < 0 || static_cast<size_t>(index) >= sources_.size()) return kNoEndpoint;
        return sources_[static_cast<size_t>(index)].handle;
    }

    int32_t destinationCount() override {
        std::lock_guard<std::mutex> guard(listMutex_);
        destinations_ = listPorts(JackPortIsInput);
        return static_cast<int32_t>(destinations_.size());
    }

    Endpoint destination(int32_t index) override {
        std::lock_guard<std::mutex> guard(listMutex_);
        if (index < 0 || static_cast<size_t>(index) >= destinations_.size()) return kNoEndpoint;
        return destinations_[static_cast<size_t>(index)].handle;
    }

    std::optional<std::string> destinationName(Endpoint destination) override {
        std::string name;
        if (!portName(destination, JackPortIsInput, name)) return std::nullopt;
        return name;
    }

    std::optional<std::string> sourceName(Endpoint source) override {
        std::string name;
        if (!portName(source, JackPortIsOutput, name)) return std::nullopt;
        return name;
    }

    int32_t connectSource(Endpoint source, void* connectionRef) override {
        if (!client_ || serverGone_.load()) return kNoClient;
        if (!inputs_[0].port.load()) return kNoPort;
        std::string theirs;
        if (!portName(source, JackPortIsOutput, theirs)) return kNoSuchEndpoint;
        std::lock_guard<std::mutex> guard(connectMutex_);
        InputSlot* chosen = nullptr;
        for (InputSlot& slot : inputs_) {
            if (slot.active.load() && slot.source == source) {
                slot.connectionRef.store(connectionRef, std::memory_order_release);
                return 0;
            }
        }
        size_t index = 0;
        for (; index < kMaxInputs; ++index) {
            if (!inputs_[index].active.load()) {
                chosen = &inputs_[index];
                break;
            }
        }
        if (!chosen) return kTooManySources;
        if (!chosen->port.load()) {
            const std::string name = inputPortName_ + " " + std::to_string(index + 1);
            jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   JackPortIsInput, 0);
            if (!port) return kSystemFailed;
            chosen->port.store(port, std::memory_order_release);
        }
        chosen->source = source;
        chosen->theirName = theirs;
        // A port is listed as soon as it is registered but takes connections only once its
        // client is active; until then the receive thread keeps trying.
        chosen->pending = !connectLocked(*chosen);
        if (chosen->pending) pendingConnections_.store(true);
        chosen->connectionRef.store(connectionRef, std::memory_order_release);
        chosen->active.store(true, std::memory_order_release);
        return 0;
    }

    int32_t disconnectSource(Endpoint source) override {
        std::lock_guard<std::mutex> guard(connectMutex_);
        for (InputSlot& slot : inputs_) {
            if (!slot.active.load() || slot.source != source) continue;
            slot.active.store(false, std::memory_order_release);
            slot.source = kNoEndpoint;
            slot.pending = false;
            jack_port_t* port = slot.port.load();
            // On the way out too (the layer disconnects every source before it closes): bounded.
            if (port && client_ && serverAnswers()) {
                jack_client_t* client = client_;
                if (!callWithin([client, port] { jack_port_disconnect(client, port); },
                                kCloseCallBound))
                    abandon();
            }
            return 0;
        }
        return kNoSuchEndpoint;
    }

    // Sources need nothing: input is handed on as it arrives. For the output (whatever the
    // endpoint) this waits until every message sent so far has gone out.
    void flush(Endpoint) override {
        std::lock_guard<std::mutex> guard(sendMutex_);
        flushLocked();
    }

    int32_t send(Endpoint destination, const uint8_t* bytes, uint16_t length) override {
        if (!bytes || length == 0 || length > 3) return kBadMessage;
        std::lock_guard<std::mutex> guard(sendMutex_);
        jack_port_t* port = outputPort_.load();
        if (!client_ || !port || serverGone_.load()) return kNoPort;
        if (destination != connectedDestination_) {
            // Our output feeds the selected destination only. What is still queued was sent to
            // the one connected now: it goes out there before the connection moves.
            flushLocked();
            std::string theirs;
            if (!portName(destination, JackPortIsInput, theirs)) return kNoSuchEndpoint;
            jack_port_disconnect(client_, port);
            connectedDestination_ = kNoEndpoint;
            const int result = jack_connect(client_, jack_port_name(port), theirs.c_str());
            if (result != 0 && result != EEXIST) return kSystemFailed;
            connectedDestination_ = destination;
        }
        OutputRecord record{jack_frame_time(client_), static_cast<uint8_t>(length), {0, 0, 0}};
        std::memcpy(record.bytes, bytes, length);
        if (!outputRing_.write(&record, sizeof record)) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return kRingFull;
        }
        queued_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    uint64_t hostTimeNs() override { return systemClock().nowNs(); }

  private:
    // Real-time: no allocation, no locks, no output.
    static int process(jack_nframes_t frames, void* arg) {
        const GatePassage passage(arg);
        if (JackClientSession* self = passage.owner()) {
            self->processCycle(frames);
        } else if (jack_port_t* left = passage.gate().abandonedOutput.load()) {
            // Left behind: what the port held last must not reach the destination again.
            jack_midi_clear_buffer(jack_port_get_buffer(left, frames));
        }
        return 0;
    }

    void processCycle(jack_nframes_t frames) {
        const jack_nframes_t cycleStart = jack_last_frame_time(client_);
        bool received = false;
        for (size_t i = 0; i < kMaxInputs; ++i) {
            jack_port_t* port = inputs_[i].port.load(std::memory_order_acquire);
            if (!port) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            if (!inputs_[i].active.load(std::memory_order_acquire)) continue;
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) != 0) continue;
                if (event.size == 0 || event.size > kMaxInputEvent) continue;
                // The events of a cycle arrived during the period before it: stamp them at
                // that period's frame, so a time stamp is never ahead of the host clock.
                const InputRecordHeader header{
                    jack_frames_to_time(client_, cycleStart - frames + event.time),
                    static_cast<uint16_t>(i), static_cast<uint16_t>(event.size)};
                // One write per record, so the reader never sees half of one; when the
                // receive thread is behind the event is dropped rather than waited for.
                std::memcpy(stage_, &header, sizeof header);
                std::memcpy(stage_ + sizeof header, event.buffer, event.size);
                if (inputRing_.write(stage_, sizeof header + event.size)) received = true;
            }
        }
        if (received) sem_post(&inputReady_);

        writeOutput(frames, cycleStart);
        lastCycleUs_.store(jack_get_time(), std::memory_order_relaxed);
        cycles_.fetch_add(1, std::memory_order_release);
    }

    void writeOutput(jack_nframes_t frames, jack_nframes_t cycleStart) {
        jack_port_t* output = outputPort_.load(std::memory_order_acquire);
        if (!output) return;
        void* buffer = jack_port_get_buffer(output, frames);
        jack_midi_clear_buffer(buffer);
        jack_nframes_t lastOffset = 0;
        uint32_t written = 0;
        OutputRecord record;
        while (outputRing_.peek(&record, sizeof record)) {
            // Sent during the previous period: one period later, at the same place in this one.
            // One held back from an earlier period goes at the start.
            const auto offset = static_cast<int32_t>(record.sendFrame + frames - cycleStart);
            if (offset >= static_cast<int32_t>(frames)) break;  // sent in this very period
            jack_nframes_t at = offset < 0 ? 0 : static_cast<jack_nframes_t>(offset);
            if (at < lastOffset) at = lastOffset;
            if (jack_midi_event_write(buffer, at, record.bytes, record.length) == 0) {
                lastOffset = at;
                ++written;
            } else if (written > 0) {
                break;  // the buffer is full: the rest waits for the next period, in order
            } else {
                // Not even an empty buffer takes it: it can never go out.
                lost_.fetch_add(1, std::memory_order_relaxed);
            }
            outputRing_.skip(sizeof record);
            taken_.fetch_add(1, std::memory_order_release);
        }
    }

    // Waits until the callback has taken everything queued, then two more cycles, so that the
    // peers have read the buffers before the caller moves or closes the port. A queue longer
    // than a period's buffer takes several periods, so the wait gives up only after a few
    // periods without progress (the server stopped calling us), and never waits longer than
    // kFlushLongestNs in all. With the client inactive or its server gone there is nobody to
    // wait for. The callback takes no lock, so the caller may hold the engine's.
    void flushLocked() {
        if (!client_ || !active_.load() || serverGone_.load() || abandoned_ || !outputPort_.load())
            return;
        const uint64_t target = queued_.load(std::memory_order_acquire);
        if (taken_.load(std::memory_order_acquire) >= target) return;
        const uint64_t period = periodNs();
        const uint64_t stallNs = std::max(kFlushPeriods * period, kFlushFloorNs);
        const auto pause = std::chrono::nanoseconds(std::min<uint64_t>(period / 4, 1000000));
        const uint64_t start = systemClock().nowNs();
        uint64_t progressAt = start;
        uint64_t lastTaken = taken_.load(std::memory_order_acquire);
        uint64_t lastCycle = cycles_.load(std::memory_order_acquire);
        bool taken = false;
        uint64_t cycleWhenTaken = 0;
        for (;;) {
            const uint64_t now = systemClock().nowNs();
            if (now - progressAt > stallNs || now - start > kFlushLongestNs || serverGone_.load())
                return;
            const uint64_t takenNow = taken_.load(std::memory_order_acquire);
            const uint64_t cycle = cycles_.load(std::memory_order_acquire);
            if (takenNow != lastTaken || (taken && cycle != lastCycle)) progressAt = now;
            lastTaken = takenNow;
            lastCycle = cycle;
            if (!taken && takenNow >= target) {
                taken = true;
                cycleWhenTaken = cycle;
            }
            if (taken && cycle >= cycleWhenTaken + 2) return;
            std::this_thread::sleep_for(pause);
        }
    }

    void reportLosses() {
        const uint64_t lost = lost_.load(std::memory_order_relaxed);
        if (lost != reportedLost_) {
            std::fprintf(stderr, "quillXtra: JACK output lost %" PRIu64 " messages\n",
                         lost - reportedLost_);
            reportedLost_ = lost;
        }
        const uint64_t xruns = xruns_.load(std::memory_order_relaxed);
        if (xruns != reportedXruns_) {
            std::fprintf(stderr,
                         "quillXtra: JACK reported %" PRIu64
                         " cycles not finished in time while sending; the messages of those "
                         "cycles may not have reached the destination\n",
                         xruns - reportedXruns_);
            reportedXruns_ = xruns;
        }
    }

    // A cycle that some client did not finish in time: the server may then run the next cycle
    // before a destination has read our buffer, and what we wrote into it is lost without any
    // of us being told. Counted while there is output to lose; reported as possible losses.
    static int xrun(void* arg) {
        const GatePassage passage(arg);
        JackClientSession* self = passage.owner();
        if (self && self->outputPort_.load() && self->queued_.load() > 0) self->xruns_.fetch_add(1);
        return 0;
    }

    static void portRegistered(jack_port_id_t id, int registered, void* arg) {
        const GatePassage passage(arg);
        JackClientSession* self = passage.owner();
        if (!self || self->serverGone_.load()) return;
        jack_port_t* port = jack_port_by_id(self->client_, id);
        if (port && jack_port_is_mine(self->client_, port)) return;
        self->postSetupChanged();
    }

    static void clientRegistered(const char* name, int registered, void* arg) {
        const GatePassage passage(arg);
        JackClientSession* self = passage.owner();
        if (!self || self->serverGone_.load()) return;
        const char* ours = jack_get_client_name(self->client_);
        if (name && ours && std::strcmp(name, ours) == 0) return;
        self->postSetupChanged();
    }

    // The server went away (it ended or died, or dropped us as a zombie). From here on the
    // client is dead: every path tests serverGone_ before it calls the library, so nothing but
    // the close touches it again. The setup change makes the engine rescan: the destinations are
    // gone from its outputs, and what it sends goes to its synthesizer, as when any destination
    // goes away. The library may report the end from two of its threads; the first counts.
    static void serverShutDown(jack_status_t, const char*, void* arg) {
        const GatePassage passage(arg);
        JackClientSession* self = passage.owner();
        if (!self || self->serverGone_.exchange(true)) return;
        self->postSetupChanged();
    }

    // Whether the library may be asked anything on the way out: the server is there and still
    // runs our cycles. One that stopped calling us (SIGSTOP) answers no request either: the
    // client is abandoned then, once, with a word on standard error.
    bool serverAnswers() {
        if (!client_ || serverGone_.load() || abandoned_) return false;
        if (!active_.load()) return true;  // no cycles to watch; the calls are still bounded
        // A cycle within the last two periods will do; otherwise one more must come.
        const uint64_t period = periodNs();
        const jack_time_t last = lastCycleUs_.load(std::memory_order_relaxed);
        if (jack_get_time() - last <= 2 * period / 1000) return true;
        const uint64_t seen = cycles_.load(std::memory_order_acquire);
        const uint64_t bound = std::max(kAnswerPeriods * period, kAnswerFloorNs);
        const auto pause = std::chrono::nanoseconds(std::min<uint64_t>(period / 4, 1000000));
        const uint64_t start = systemClock().nowNs();
        while (systemClock().nowNs() - start < bound) {
            if (cycles_.load(std::memory_order_acquire) != seen) return true;
            std::this_thread::sleep_for(pause);
        }
        // No cycle came, but a busy server (many clients joining at once on a loaded machine)
        // may hold its cycles back for a while and still answer: ask it something it must answer
        // itself. One that stopped (SIGSTOP) answers nothing.
        if (cycles_.load(std::memory_order_acquire) != seen || requestAnswered()) return true;
        abandon();
        return false;
    }

    // A request that goes to the server and back, within the close bound.
    bool requestAnswered() {
        jack_client_t* client = client_;
        const char* ours = jack_get_client_name(client);
        if (!ours) return false;
        const std::string name = ours;
        return callWithin(
            [client, name] {
                if (char* uuid = jack_get_uuid_for_client_name(client, name.c_str()))
                    jack_free(uuid);
            },
            kCloseCallBound);
    }

    // The server stopped answering. Leaking the client is better than a shutdown that never
    // ends: it is not deactivated, its ports stay registered and it is never closed, and its
    // callbacks find no owner from the close on. An output port that cannot be unregistered is
    // kept silent by the gate.
    void abandon(jack_port_t* output = nullptr) {
        if (output && gate_) gate_->abandonedOutput.store(output);
        if (abandoned_.exchange(true)) return;
        std::fprintf(stderr,
                     "quillXtra: the JACK server stopped answering; its client is left open\n");
    }

    // Closes the client (which deactivates it and unregisters its ports), or leaves it behind
    // when abandoned; either way no callback reaches this backend afterwards.
    void closeClient() {
        jack_client_t* client = client_;
        CallbackGate* gate = gate_;
        client_ = nullptr;
        gate_ = nullptr;
        if (!client) return;
        if (abandoned_) {
            if (jack_port_t* output = outputPort_.exchange(nullptr))
                gate->abandonedOutput.store(output);
        }
        gate->owner.store(nullptr);
        while (gate->inside.load() != 0)
            std::this_thread::yield();
        if (abandoned_) return;  // the client and its gate are left behind
        // A close that overruns goes on with the gate, which it frees once the client is gone.
        if (!callWithin(
                [client, gate] {
                    jack_client_close(client);
                    delete gate;
                },
                kCloseCallBound)) {
            abandon();
        }
    }

    uint64_t periodNs() {
        const uint64_t rate = std::max<uint64_t>(1, jack_get_sample_rate(client_));
        return std::max<uint64_t>(
            1000, static_cast<uint64_t>(jack_get_buffer_size(client_)) * 1000000000u / rate);
    }

    void postSetupChanged() {
        if (!onSetupChanged_) return;
        notifier_.post([callback = onSetupChanged_, ref = setupRef_] { callback(ref); });
    }

    // The receive thread: turns ring records into packet lists for the read callback.
    void startReceiver() {
        if (receiver_.joinable()) receiver_.join();  // one that a dispose left finishing
        receiverQuit_.store(false);
        deliveryEnabled_.store(true);
        receiver_ = std::thread([this] { receive(); });
    }

    void stopReceiver() {
        if (!receiver_.joinable()) return;
        deliveryEnabled_.store(false, std::memory_order_seq_cst);
        receiverQuit_.store(true);
        sem_post(&inputReady_);
        // A delivery in progress may wait for the lock our caller holds: do not wait for it;
        // the thread ends after it and is joined later.
        if (!delivering_.load(std::memory_order_seq_cst) &&
            receiver_.get_id() != std::this_thread::get_id()) {
            receiver_.join();
        }
    }

    bool connectLocked(InputSlot& slot) {
        jack_port_t* ours = slot.port.load();
        if (!ours) return false;
        const int result = jack_connect(client_, slot.theirName.c_str(), jack_port_name(ours));
        return result == 0 || result == EEXIST;
    }

    void retryPendingConnections() {
        std::lock_guard<std::mutex> guard(connectMutex_);
        if (serverGone_.load()) {
            pendingConnections_.store(false);
            return;
        }
        bool stillPending = false;
        for (InputSlot& slot : inputs_) {
            if (!slot.pending) continue;
            // A port that went away is not waited for; the engine rescans and lets it go.
            if (!jack_port_by_name(client_, slot.theirName.c_str()) || connectLocked(slot)) {
                slot.pending = false;
            } else {
                stillPending = true;
            }
        }
        pendingConnections_.store(stillPending);
    }

    static void waitForInput(sem_t* ready, uint64_t boundNs) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        const uint64_t ns = static_cast<uint64_t>(deadline.tv_nsec) + boundNs;
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000u);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000u);
        while (sem_timedwait(ready, &deadline) != 0 && errno == EINTR) {
        }
    }

    void receive() {
        std::vector<uint8_t> bytes(kMaxInputEvent);
        uint64_t nextCalibrationNs = 0;
        for (;;) {
            waitForInput(&inputReady_, 50000000u);
            if (receiverQuit_.load()) return;
            if (pendingConnections_.load()) retryPendingConnections();
            const uint64_t now = systemClock().nowNs();
            if (now >= nextCalibrationNs && !serverGone_.load()) {
                clock_.calibrate();
                nextCalibrationNs = now + 1000000000u;
            }
            InputRecordHeader header;
            while (!receiverQuit_.load() && inputRing_.peek(&header, sizeof header)) {
                if (inputRing_.readSpace() < sizeof header + header.length) break;
                inputRing_.skip(sizeof header);
                inputRing_.read(bytes.data(), header.length);
                deliver(header, bytes.data());
            }
        }
    }

    void deliver(const InputRecordHeader& header, const uint8_t* bytes) {
        const InputSlot& slot = inputs_[header.slot];
        delivering_.store(true, std::memory_order_seq_cst);
        if (deliveryEnabled_.load(std::memory_order_seq_cst) && onRead_ &&
            slot.active.load(std::memory_order_acquire)) {
            const Packet packet{clock_.toMonotonicNs(header.timeUs), header.length, bytes};
            const PacketList list{&packet, 1};
            onRead_(list, slot.connectionRef.load(std::memory_order_acquire), readRef_);
        }
        delivering_.store(false, std::memory_order_seq_cst);
    }

    std::vector<PortEntry> listPorts(unsigned long direction) {
        std::vector<PortEntry> entries;
        if (!client_ || serverGone_.load()) return entries;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
        if (!names) return entries;
        std::map<PortIdentity, Endpoint>& known =
            direction == JackPortIsOutput ? knownSources_ : knownDestinations_;
        std::map<PortIdentity, Endpoint> seen;
        for (const char** name = names; *name; ++name) {
            jack_port_t* port = jack_port_by_name(client_, *name);
            if (!port || jack_port_is_mine(client_, port)) continue;
            const PortIdentity identity{jack_port_uuid(port), *name};
            const auto found = known.find(identity);
            const Endpoint handle = found != known.end() ? found->second : ++lastHandle_;
            seen.emplace(identity, handle);
            entries.push_back({handle, *name});
        }
        jack_free(names);
        known = std::move(seen);
        return entries;
    }

    // The current name of a port of the given direction, by its handle.
    bool portName(Endpoint handle, unsigned long direction, std::string& name) {
        if (handle == kNoEndpoint) return false;
        std::lock_guard<std::mutex> guard(listMutex_);
        for (const PortEntry& entry : listPorts(direction)) {
            if (entry.handle != handle) continue;
            name = entry.name;
            return true;
        }
        return false;
    }

    jack_client_t* client_ = nullptr;
    CallbackGate* gate_ = nullptr;  // with the client
    std::atomic<bool> serverGone_{false};
    // The server stopped answering and the client is left behind. Set and read on the closing
    // path, which the engine runs on one thread at a time.
    std::atomic<bool> abandoned_{false};
    SetupChangedCallback onSetupChanged_ = nullptr;
    void* setupRef_ = nullptr;
    ReadCallback onRead_ = nullptr;
    void* readRef_ = nullptr;
    std::string inputPortName_;
    std::array<InputSlot, kMaxInputs> inputs_;
    std::atomic<jack_port_t*> outputPort_{nullptr};
    ByteRing inputRing_;
    ByteRing outputRing_;
    char stage_[sizeof(InputRecordHeader) + kMaxInputEvent] = {};  // touched before the callback
    std::mutex connectMutex_;
    std::atomic<bool> pendingConnections_{false};
    std::mutex sendMutex_;
    Endpoint connectedDestination_ = kNoEndpoint;
    std::atomic<bool> active_{false};          // the process callback runs
    std::atomic<uint64_t> queued_{0};          // records put into the output ring
    std::atomic<uint64_t> taken_{0};           // records the callback took off it
    std::atomic<uint64_t> cycles_{0};          // process cycles completed
    std::atomic<jack_time_t> lastCycleUs_{0};  // when the last one ended, on JACK's clock
    std::atomic<uint64_t> lost_{0};            // messages that never went out
    std::atomic<uint64_t> xruns_{0};           // server cycles overrun while there was output
    uint64_t reportedLost_ = 0;                // guarded by sendMutex_
    uint64_t reportedXruns_ = 0;               // guarded by sendMutex_
    std::mutex listMutex_;
    std::vector<PortEntry> sources_;
    std::vector<PortEntry> destinations_;
    // The ports listed last of each direction with their handles, and the last handle given.
    std::map<PortIdentity, Endpoint> knownSources_;
    std::map<PortIdentity, Endpoint> knownDestinations_;
    Endpoint lastHandle_ = kNoEndpoint;
    JackClock clock_;
    sem_t inputReady_;
    std::thread receiver_;
    std::atomic<bool> receiverQuit_{false};
    std::atomic<bool> deliveryEnabled_{false};
    std::atomic<bool> delivering_{false};
    DeliveryThread notifier_;
};

}  // namespace

std::unique_ptr<JackSession> createJackSession() {
    return std::make_unique<JackClientSession>();
}

bool jackServerAnswers() {
    // Only a server that is already running counts; ask quietly, since "no server" is an answer.
    platform::quietJackMessages();
    // A server that is there but slow to take a client (several opening at once on a loaded
    // machine) is asked again; one that is not there says so at once.
    jack_client_t* probe = nullptr;
    for (int attempt = 0; attempt < kProbeAttempts && !probe; ++attempt) {
        jack_status_t status{};
        probe = jack_client_open("quill-probe", JackNoStartServer, &status);
        if (!probe && (status & JackServerFailed) != 0) break;
        if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!probe) return false;
    // A server that stops answering now would hold the close: the probe is then left behind.
    return callWithin([probe] { jack_client_close(probe); }, kCloseCallBound);
}

}  // namespace platform::midi
