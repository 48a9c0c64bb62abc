// The JACK sink. The process callback is the only real-time code: it renders one server period
// into the two port buffers (silence while stopped). The library reaches the sink only through a
// gate that closing empties first, so that a client left behind by a server that stopped
// answering never calls into a sink that is gone. Every call that waits on the server on the way
// in and out is bounded.
#include "platform/synth/jack_sink.h"
#include "platform/jack_messages.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/bounded_call.h"
#include "platform/clock.h"
#include "platform/midi/jack/jack_clock.h"

namespace platform::synth {

namespace {

constexpr int32_t kNotAttached = -50;
constexpr int32_t kCannotActivate = -51;
constexpr int32_t kNotOpen = -52;
constexpr auto kCloseBound = std::chrono::milliseconds(2000);
// A callback renders one period; stop waits this long at most for one in progress.
constexpr uint64_t kStopWaitNs = 1000000000;

class OpenedJackSink;

// What the library calls back through. Closing clears owner and waits until no callback is
// inside; a gate whose client could not be closed is left behind, empty.
struct CallbackGate {
    std::atomic<OpenedJackSink*> owner{nullptr};
    std::atomic<int> inside{0};
};

class GatePassage {
  public:
    explicit GatePassage(void* arg) : gate_(static_cast<CallbackGate*>(arg)) {
        gate_->inside.fetch_add(1, std::memory_order_seq_cst);
    }
    ~GatePassage() { gate_->inside.fetch_sub(1, std::memory_order_seq_cst); }
    GatePassage(const GatePassage&) = delete;
    GatePassage& operator=(const GatePassage&) = delete;
    OpenedJackSink* owner() const { return gate_->owner.load(std::memory_order_seq_cst); }

  private:
    CallbackGate* gate_;
};

class OpenedJackSink final : public JackSink {
  public:
    OpenedJackSink(jack_client_t* client, jack_port_t* left, jack_port_t* right)
        : client_(client), left_(left), right_(right), gate_(new CallbackGate) {
        gate_->owner.store(this);
        clock_.calibrate();
        jack_set_process_callback(client_, &OpenedJackSink::process, gate_);
        jack_set_buffer_size_callback(client_, &OpenedJackSink::bufferSizeChanged, gate_);
        jack_on_info_shutdown(client_, &OpenedJackSink::serverShutDown, gate_);
    }

    ~OpenedJackSink() override { close(); }

    int32_t sampleRate() const override { return sampleRate_; }
    int32_t bufferFrames() const override { return bufferFrames_.load(std::memory_order_relaxed); }
    void attach(SynthRenderer& renderer) override { renderer_ = &renderer; }
    void onLost(std::function<void()> lost) override { lostCallback_ = std::move(lost); }
    bool lost() const override { return lost_.load(std::memory_order_acquire); }
    std::string clientName() const override { return name_; }

    void describe(int32_t rate, int32_t frames, std::string name) {
        sampleRate_ = rate;
        bufferFrames_.store(frames, std::memory_order_relaxed);
        name_ = std::move(name);
    }

    int32_t open(std::string& error) override {
        if (!client_) {
            error = "the JACK client is closed";
            return kNotOpen;
        }
        if (!renderer_) {
            error = "the synthesizer is not attached to its JACK client";
            return kNotAttached;
        }
        if (activated_) return 0;
        if (lost()) {
            error = "the JACK server went away";
            return kCannotActivate;
        }
        if (jack_activate(client_) != 0) {
            error = "cannot activate the JACK client " + name_;
            return kCannotActivate;
        }
        activated_ = true;
        connectPorts();
        return 0;
    }

    int32_t start() override {
        if (!activated_) return kNotOpen;
        if (!running_.load(std::memory_order_acquire)) anchorPending_.store(true);
        running_.store(true, std::memory_order_seq_cst);
        return 0;
    }

    int32_t stop() override {
        running_.store(false, std::memory_order_seq_cst);
        // A callback that saw running_ set finishes its period first.
        Clock& clock = systemClock();
        const uint64_t begin = clock.nowNs();
        while (rendering_.load(std::memory_order_seq_cst) && clock.nowNs() - begin < kStopWaitNs)
            clock.sleepUntilNs(clock.nowNs() + 200000u);
        return 0;
    }

    void close() override {
        if (!client_) return;
        running_.store(false, std::memory_order_seq_cst);
        gate_->owner.store(nullptr, std::memory_order_seq_cst);
        Clock& clock = systemClock();
        const uint64_t begin = clock.nowNs();
        while (gate_->inside.load(std::memory_order_seq_cst) > 0 &&
               clock.nowNs() - begin < kStopWaitNs)
            clock.sleepUntilNs(clock.nowNs() + 200000u);
        jack_client_t* client = client_;
        CallbackGate* gate = gate_;
        client_ = nullptr;
        gate_ = nullptr;
        activated_ = false;
        // The close deactivates the client and unregisters its ports. A server that stopped
        // answering would hold it for ever: the client is then left behind, its gate empty.
        if (callWithin([client] { jack_client_close(client); }, kCloseBound) &&
            gate->inside.load() == 0) {
            delete gate;
        } else {
            std::fprintf(stderr,
                         "quillXtra: the JACK server stopped answering; the "
                         "synthesizer's client is left open\n");
        }
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        const GatePassage passage(arg);
        if (OpenedJackSink* self = passage.owner()) self->renderCycle(frames);
        return 0;
    }

    // The server changes its period between two cycles (jack_bufsize, a session manager's
    // setting): noted here, off the real-time thread; the next cycle renders with it.
    static int bufferSizeChanged(jack_nframes_t frames, void* arg) {
        const GatePassage passage(arg);
        if (OpenedJackSink* self = passage.owner())
            self->bufferFrames_.store(static_cast<int32_t>(frames), std::memory_order_relaxed);
        return 0;
    }

    void renderCycle(jack_nframes_t frames) {
        auto* left = static_cast<float*>(jack_port_get_buffer(left_, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(right_, frames));
        if (!left || !right) return;
        rendering_.store(true, std::memory_order_seq_cst);
        if (running_.load(std::memory_order_seq_cst) && renderer_) {
            // A cycle of another length than the last: the period changed, and one period of
            // latency is the new one. The renderer renders any length in its own chunks.
            const auto period = static_cast<int32_t>(frames);
            if (period != renderer_->periodFrames())
                renderer_->followPeriod(period, SynthRenderer::anchoredLatencyFramesFor(period));
            // The block stands for the cycle's own frames from the time the cycle began, on
            // the engine's clock: what was sent during the last cycle falls into this one.
            jack_nframes_t firstFrame = 0;
            jack_time_t beganUs = 0;
            jack_time_t nextUs = 0;
            float periodUs = 0;
            if (jack_get_cycle_times(client_, &firstFrame, &beganUs, &nextUs, &periodUs) == 0) {
                renderer_->anchorAt(clock_.toMonotonicNs(beganUs));
            } else {
                renderer_->followClock(systemClock().nowNs(), anchorPending_.exchange(false));
            }
            renderer_->render(left, right, static_cast<int32_t>(frames));
        } else {
            std::memset(left, 0, sizeof(float) * frames);
            std::memset(right, 0, sizeof(float) * frames);
        }
        rendering_.store(false, std::memory_order_release);
    }

    // The server ended, died or dropped us. The client is dead from here on; the owner hears of
    // it from a thread of ours, since the library's thread must not wait on the engine.
    static void serverShutDown(jack_status_t, const char*, void* arg) {
        const GatePassage passage(arg);
        OpenedJackSink* self = passage.owner();
        if (!self || self->lost_.exchange(true)) return;
        std::fprintf(stderr,
                     "quillXtra: the JACK server went away; the internal synthesizer "
                     "has no output\n");
        if (!self->lostCallback_) return;
        try {
            std::thread(self->lostCallback_).detach();
        } catch (const std::system_error&) {
        }
    }

    void connectPorts() {
        const char* setting = std::getenv("QUILL_JACK_CONNECT");
        const JackConnectPlan plan = jackConnectPlan(setting);
        if (!plan.connect) return;
        unsigned long flags = JackPortIsInput;
        if (plan.pattern.empty()) flags |= JackPortIsPhysical;
        const char** ports =
            jack_get_ports(client_, plan.pattern.empty() ? nullptr : plan.pattern.c_str(),
                           JACK_DEFAULT_AUDIO_TYPE, flags);
        if (!ports || !ports[0]) {
            if (!plan.pattern.empty()) {
                std::fprintf(stderr,
                             "quillXtra: no JACK audio input matches QUILL_JACK_CONNECT=%s; the "
                             "synthesizer's ports are not connected\n",
                             plan.pattern.c_str());
            }
        } else {
            // A single port (a mono device) takes both channels.
            const char* second = ports[1] ? ports[1] : ports[0];
            if (jack_connect(client_, jack_port_name(left_), ports[0]) != 0 ||
                jack_connect(client_, jack_port_name(right_), second) != 0) {
                std::fprintf(stderr, "quillXtra: cannot connect the synthesizer to %s\n", ports[0]);
            }
        }
        if (ports) jack_free(ports);
    }

    jack_client_t* client_;
    jack_port_t* left_;
    jack_port_t* right_;
    CallbackGate* gate_;
    SynthRenderer* renderer_ = nullptr;
    platform::midi::JackClock clock_;
    std::function<void()> lostCallback_;
    std::string name_;
    int32_t sampleRate_ = 0;
    std::atomic<int32_t> bufferFrames_{0};
    bool activated_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> rendering_{false};
    std::atomic<bool> anchorPending_{false};
    std::atomic<bool> lost_{false};
};

}  // namespace

std::unique_ptr<JackSink> JackSink::connect(const std::string& clientName, int32_t boundMs,
                                            Failure& failure) {
    // An open that overruns is left to its thread, which closes the client if it comes after all.
    struct Open {
        std::mutex mutex;
        jack_client_t* client = nullptr;
        bool abandoned = false;
    };
    auto open = std::make_shared<Open>();
    platform::quietJackMessages();
    const bool ended = callWithin(
        [open, clientName] {
            jack_status_t status{};
            jack_client_t* client =
                jack_client_open(clientName.c_str(), JackNoStartServer, &status);
            std::lock_guard<std::mutex> guard(open->mutex);
            if (open->abandoned && client) {
                jack_client_close(client);
                return;
            }
            open->client = client;
        },
        std::chrono::milliseconds(boundMs));
    jack_client_t* client = nullptr;
    {
        std::lock_guard<std::mutex> guard(open->mutex);
        if (!ended) open->abandoned = true;
        client = open->client;
    }
    if (!ended) {
        failure = {"the JACK server did not answer within " + std::to_string(boundMs) + " ms",
                   true};
        return nullptr;
    }
    if (!client) {
        failure = {"no JACK server is running", false};
        return nullptr;
    }
    jack_port_t* left =
        jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_port_t* right =
        jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!left || !right) {
        callWithin([client] { jack_client_close(client); }, kCloseBound);
        failure = {"cannot register the synthesizer's JACK ports", false};
        return nullptr;
    }
    auto sink = std::make_unique<OpenedJackSink>(client, left, right);
    const char* name = jack_get_client_name(client);
    sink->describe(static_cast<int32_t>(jack_get_sample_rate(client)),
                   static_cast<int32_t>(jack_get_buffer_size(client)), name ? name : clientName);
    return sink;
}

JackConnectPlan jackConnectPlan(const char* setting) {
    JackConnectPlan plan;
    if (setting == nullptr || *setting == '\0') return plan;
    if (std::strcmp(setting, "none") == 0) {
        plan.connect = false;
        return plan;
    }
    plan.pattern = setting;
    return plan;
}

}  // namespace platform::synth
