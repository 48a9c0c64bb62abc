#include "playback/notifier_task.h"

#include <chrono>
#include <optional>

#include "engine/engine.h"
#include "playback/input_ring.h"

namespace playback {

namespace {

// One sixtieth of a second between passes, on the real clock whatever clock the engine uses.
// The pause is a wait on the task's queue, so that a quit message ends it at once. The queue
// belongs to the engine, which is never destroyed, so the wait is safe even when the task
// outlives the process's static objects.
constexpr std::chrono::nanoseconds kPassInterval{1000000000L / 60};

// Waits out the pause between passes; true when a quit message came (other messages are dropped).
bool quitWithin(platform::MessageQueue& queue, std::chrono::nanoseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + pause;
    while (std::optional<int32_t> message = queue.takeUntil(deadline)) {
        if (*message == platform::kQuitMessage) return true;
    }
    return false;
}

}  // namespace

void releaseNotifierHost(NotifierHost& host) {
    if (host.context != nullptr) host.context->Release();
    if (host.movie != nullptr) host.movie->Release();
    if (host.player != nullptr) host.player->Release();
    host = NotifierHost{};
}

NotifierHost acquireNotifierHost(frame::InstanceRecord& script) {
    NotifierHost host;
    if (script.values == nullptr || script.header.callback == nullptr) return host;
    if (script.values->LookupSymbol("qxMIDIInWaiting", &host.handler) != moa::kOk) return host;
    void* player = nullptr;
    if (script.header.callback->AcquireInterface(moa::kIidHostPlayer, &player) != moa::kOk ||
        player == nullptr) {
        return host;
    }
    host.player = static_cast<moa::HostPlayer*>(player);
    if (host.player->GetActiveMovie(&host.movie) != moa::kOk || host.movie == nullptr) {
        host.movie = nullptr;
        return host;
    }
    void* context = nullptr;
    if (host.movie->AcquireInterface(moa::kIidMovieContext, &context) == moa::kOk) {
        host.context = static_cast<moa::MovieContext*>(context);
    }
    return host;
}

void notifierTaskMain(NotifierHost host, platform::MessageQueue& queue) {
    bool quit = false;
    if (host.context != nullptr) {
        while (true) {
            bool running = false;
            bool waiting = false;
            {
                engine::EngineLockGuard lock;
                const engine::Engine& engine = engine::instance();
                running = engine.lifetime.running;
                waiting = engine.devices.inputWaitingEnabled && inputWaiting();
            }
            if (!running) break;
            // The host is called without EngineLock, so the handler may call any method.
            if (waiting) {
                moa::MovieContextState state{};
                if (host.context->EnterMovieContext(&state) == moa::kOk) {
                    host.player->CallLingoHandler(host.handler, 0, nullptr, nullptr);
                    host.context->LeaveMovieContext(&state);
                }
            }
            if (quitWithin(queue, kPassInterval)) {
                quit = true;
                break;
            }
        }
    }
    releaseNotifierHost(host);
    while (!quit)
        quit = queue.take() == platform::kQuitMessage;
}

}  // namespace playback
