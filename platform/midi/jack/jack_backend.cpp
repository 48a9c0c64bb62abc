// JACK MIDI on a server that may come and go. The backend is one session (a client of the
// running server, platform/midi/jack/jack_session.h) at a time: with no server running, or after
// the one it had went away, it has none and lists no endpoints, and a watch of its own asks at a
// modest interval whether a server answers. When one does, the watch opens a new session with
// the client and the ports the layer asked for, off every lock of the engine, and announces it as
// a setup change; the backend takes it on at its next call, so the engine's rescan finds the new
// server's endpoints as it finds any that appear.
//
// Endpoints carry the session's generation, so that a port of a new server is never taken for a
// port of the old one that happened to have the same number.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/midi/backend_error.h"
#include "platform/midi/backend_factories.h"
#include "platform/midi/delivery_thread.h"
#include "platform/midi/jack/jack_session.h"

namespace platform::midi {

namespace {

// How often the watch asks for a server while there is none: asking costs a failed connection
// to a socket, but a server that starts should be found within about this time.
constexpr auto kAskInterval = std::chrono::milliseconds(1000);
// The close waits this long for the watch to end; one held by a server that stopped answering
// in the middle of an open is left to end on its own.
constexpr auto kWatchEndBound = std::chrono::milliseconds(3000);
constexpr int kGenerationShift = 48;

// What the layer asked for, so that a new session can be made the same.
struct Recipe {
    std::string clientName;
    SetupChangedCallback onSetupChanged = nullptr;
    void* setupRef = nullptr;
    bool input = false;
    std::string inputName;
    ReadCallback onRead = nullptr;
    void* readRef = nullptr;
    bool output = false;
    std::string outputName;
};

// A session made as the recipe says, or null when the server did not take it.
std::unique_ptr<JackSession> openSession(const Recipe& recipe) {
    std::unique_ptr<JackSession> session = createJackSession();
    bool made = session->createClient(recipe.clientName.c_str(), recipe.onSetupChanged,
                                      recipe.setupRef) == 0;
    if (made && recipe.input)
        made =
            session->createInputPort(recipe.inputName.c_str(), recipe.onRead, recipe.readRef) == 0;
    if (made && recipe.output) made = session->createOutputPort(recipe.outputName.c_str()) == 0;
    if (made) return session;
    session->disposeClient();
    return nullptr;
}

// The state the watch's thread shares with the backend. The thread may outlive the backend (an
// open held by a server that froze), so it holds the state, not the backend.
struct Watch {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    bool quit = false;
    bool finished = false;
    Recipe recipe;
    uint64_t recipeVersion = 0;                         // changed by every change of the recipe
    bool current = false;                               // the backend has a session
    std::unique_ptr<JackSession> ready;                 // made by the watch, not yet taken on
    std::vector<std::unique_ptr<JackSession>> retired;  // to be closed off the engine's locks
    DeliveryThread announcer;

    // Whether a server is to be asked for: there is no session, and the last one is closed. The
    // library cleans up the clients of a server that went away when a new client opens, and a
    // close of one of them afterwards would touch what it freed: the dead session is closed
    // first, before any client (the probe's too) opens.
    bool searching() const { return !ready && !current && retired.empty(); }
};

void closeRetired(std::unique_lock<std::mutex>& guard, Watch& watch) {
    while (!watch.retired.empty()) {
        std::unique_ptr<JackSession> session = std::move(watch.retired.back());
        watch.retired.pop_back();
        guard.unlock();
        session->disposeClient();
        session.reset();
        guard.lock();
    }
}

void watchForServer(const std::shared_ptr<Watch>& shared) {
    Watch& watch = *shared;
    std::unique_lock<std::mutex> guard(watch.mutex);
    auto nextAsk = std::chrono::steady_clock::now();
    while (!watch.quit) {
        if (!watch.retired.empty()) {
            closeRetired(guard, watch);
            // Other clients of the process on the same server (the synthesizer's sound) close
            // theirs as they learn of its end: a client opened before would free theirs too.
            nextAsk = std::chrono::steady_clock::now() + kAskInterval;
        }
        if (watch.searching() && std::chrono::steady_clock::now() >= nextAsk) {
            const Recipe recipe = watch.recipe;
            const uint64_t version = watch.recipeVersion;
            guard.unlock();
            std::unique_ptr<JackSession> session;
            if (jackServerAnswers()) session = openSession(recipe);
            guard.lock();
            if (session) {
                if (watch.quit || version != watch.recipeVersion || !watch.searching()) {
                    watch.retired.push_back(std::move(session));
                    continue;
                }
                watch.ready = std::move(session);
                watch.announcer.post([callback = recipe.onSetupChanged, ref = recipe.setupRef] {
                    if (callback) callback(ref);
                });
            }
        }
        const auto now = std::chrono::steady_clock::now();
        watch.wake.wait_until(guard, nextAsk > now ? nextAsk : now + kAskInterval,
                              [&] { return watch.quit || !watch.retired.empty(); });
    }
    closeRetired(guard, watch);
    std::unique_ptr<JackSession> unused = std::move(watch.ready);
    guard.unlock();
    if (unused) unused->disposeClient();
    unused.reset();
    guard.lock();
    watch.finished = true;
    watch.ended.notify_all();
}

class JackBackend final : public MidiBackend {
  public:
    // Without the engine's lock (the layer releases its backend so): what a close left is
    // destroyed here, since a session's delivery may be waiting for that lock.
    ~JackBackend() override {
        disposeClient();
        endWatch();
        closed_.clear();  // each closed already; their threads are joined here
    }

    const char* name() const override { return "jack"; }

    int32_t restart() override { return 0; }

    // The client exists from here on, with a server or waiting for one.
    int32_t createClient(const char* clientName, SetupChangedCallback onSetupChanged,
                         void* ref) override {
        if (open_) return kAlreadyCreated;
        endWatch();
        Recipe recipe;
        recipe.clientName = clientName && *clientName ? clientName : "quill";
        recipe.onSetupChanged = onSetupChanged;
        recipe.setupRef = ref;
        if (jackServerAnswers()) session_ = openSession(recipe);
        if (session_) ++generation_;
        auto watch = std::make_shared<Watch>();
        watch->recipe = std::move(recipe);
        watch->current = session_ != nullptr;
        watch->announcer.start();
        try {
            watcher_ = std::thread([watch] { watchForServer(watch); });
        } catch (const std::system_error&) {
            watch->announcer.stop();
            closeSession();
            return kSystemFailed;
        }
        watch_ = std::move(watch);
        open_ = true;
        return 0;
    }

    // Closes the session and tells the watch to end; neither is destroyed here (the engine's
    // lock may be held, which their threads may be waiting for): the destructor does that.
    void disposeClient() override {
        if (!open_) return;
        open_ = false;
        {
            std::lock_guard<std::mutex> guard(watch_->mutex);
            watch_->quit = true;
            watch_->current = false;
        }
        watch_->wake.notify_all();
        watch_->announcer.stop();
        closeSession();
    }

    int32_t createInputPort(const char* portName, ReadCallback onRead, void* ref) override {
        if (!open_) return kNoClient;
        {
            std::lock_guard<std::mutex> guard(watch_->mutex);
            if (watch_->recipe.input) return kAlreadyCreated;
            Recipe& recipe = watch_->recipe;
            recipe.input = true;
            recipe.inputName = portName && *portName ? portName : "input";
            recipe.onRead = onRead;
            recipe.readRef = ref;
            ++watch_->recipeVersion;
        }
        JackSession* session = current();
        return session ? session->createInputPort(portName, onRead, ref) : 0;
    }

    int32_t createOutputPort(const char* portName) override {
        if (!open_) return kNoClient;
        {
            std::lock_guard<std::mutex> guard(watch_->mutex);
            if (watch_->recipe.output) return kAlreadyCreated;
            watch_->recipe.output = true;
            watch_->recipe.outputName = portName && *portName ? portName : "output";
            ++watch_->recipeVersion;
        }
        JackSession* session = current();
        return session ? session->createOutputPort(portName) : 0;
    }

    void disposeInputPort() override {
        if (!open_) return;
        {
            std::lock_guard<std::mutex> guard(watch_->mutex);
            watch_->recipe.input = false;
            ++watch_->recipeVersion;
        }
        if (JackSession* session = current()) session->disposeInputPort();
    }

    void disposeOutputPort() override {
        if (!open_) return;
        {
            std::lock_guard<std::mutex> guard(watch_->mutex);
            watch_->recipe.output = false;
            ++watch_->recipeVersion;
        }
        if (JackSession* session = current()) session->disposeOutputPort();
    }

    int32_t sourceCount() override {
        JackSession* session = current();
        return session ? session->sourceCount() : 0;
    }

    Endpoint source(int32_t index) override {
        JackSession* session = current();
        return session ? outer(session->source(index)) : kNoEndpoint;
    }

    int32_t destinationCount() override {
        JackSession* session = current();
        return session ? session->destinationCount() : 0;
    }

    Endpoint destination(int32_t index) override {
        JackSession* session = current();
        return session ? outer(session->destination(index)) : kNoEndpoint;
    }

    std::optional<std::string> destinationName(Endpoint destination) override {
        JackSession* session = current();
        if (!session) return std::nullopt;
        return session->destinationName(inner(destination));
    }

    std::optional<std::string> sourceName(Endpoint source) override {
        JackSession* session = current();
        if (!session) return std::nullopt;
        return session->sourceName(inner(source));
    }

    int32_t connectSource(Endpoint source, void* connectionRef) override {
        JackSession* session = current();
        return session ? session->connectSource(inner(source), connectionRef) : kNoClient;
    }

    int32_t disconnectSource(Endpoint source) override {
        JackSession* session = current();
        return session ? session->disconnectSource(inner(source)) : kNoSuchEndpoint;
    }

    void flush(Endpoint endpoint) override {
        if (JackSession* session = current()) session->flush(inner(endpoint));
    }

    int32_t send(Endpoint destination, const uint8_t* bytes, uint16_t length) override {
        if (!bytes || length == 0 || length > 3) return kBadMessage;
        JackSession* session = current();
        return session ? session->send(inner(destination), bytes, length) : kNoPort;
    }

    uint64_t hostTimeNs() override { return systemClock().nowNs(); }

  private:
    // The session to use. One whose server went away is handed to the watch to be closed, which
    // then asks for a server; one that the watch made for a server that answered is taken on.
    // Called on the engine's side only, as every operation is.
    JackSession* current() {
        if (!open_) return nullptr;
        bool joined = false;
        bool left = false;
        {
            std::lock_guard<std::mutex> guard(watch_->mutex);
            if (session_ && session_->serverGone()) {
                watch_->retired.push_back(std::move(session_));
                left = true;
            }
            if (!session_ && watch_->ready) {
                session_ = std::move(watch_->ready);
                ++generation_;
                joined = true;
            }
            watch_->current = session_ != nullptr;
        }
        if (left) {
            watch_->wake.notify_all();
            // The session's own word of the server's end goes with it: the layer is told here,
            // whichever of its calls found the session dead.
            announce();
        }
        if (joined)
            std::fprintf(stderr, "quillXtra: a JACK server answers; its ports are listed\n");
        return session_.get();
    }

    void announce() {
        const Recipe& recipe = watch_->recipe;  // its callback is set once, at createClient
        watch_->announcer.post([callback = recipe.onSetupChanged, ref = recipe.setupRef] {
            if (callback) callback(ref);
        });
    }

    // A session's endpoint as the layer sees it, and back (the same mark, taken off again). An
    // endpoint of an earlier session no longer names anything in the current one.
    Endpoint outer(Endpoint endpoint) const {
        return endpoint == kNoEndpoint ? kNoEndpoint : endpoint ^ (generation_ << kGenerationShift);
    }
    Endpoint inner(Endpoint endpoint) const { return outer(endpoint); }

    void closeSession() {
        if (!session_) return;
        session_->disposeClient();
        closed_.push_back(std::move(session_));
    }

    // Waits a bounded time for the watch's thread to end; one held by a server that froze in
    // the middle of an open is left to end on its own, with what it shares.
    void endWatch() {
        if (!watch_) return;
        bool ended = false;
        {
            std::unique_lock<std::mutex> guard(watch_->mutex);
            watch_->quit = true;
            watch_->wake.notify_all();
            ended = watch_->ended.wait_for(guard, kWatchEndBound, [&] { return watch_->finished; });
        }
        if (ended) {
            watcher_.join();
        } else {
            std::fprintf(stderr,
                         "quillXtra: the JACK server did not answer an open; it is left to end "
                         "on its own\n");
            watcher_.detach();
        }
        watch_.reset();
    }

    bool open_ = false;  // between createClient and disposeClient
    std::shared_ptr<Watch> watch_;
    std::thread watcher_;
    std::unique_ptr<JackSession> session_;
    std::vector<std::unique_ptr<JackSession>> closed_;  // closed, destroyed with the backend
    uint64_t generation_ = 0;                           // sessions taken on so far
};

}  // namespace

std::unique_ptr<MidiBackend> createJackBackend() {
    return std::make_unique<JackBackend>();
}

}  // namespace platform::midi
