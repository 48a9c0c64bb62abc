#include "playback/notifier_task.h"

#include <errno.h>
#include <time.h>

#include "engine/engine.h"
#include "playback/input_ring.h"

namespace playback {

namespace {

// One sixtieth of a second between passes, on the real clock whatever clock the engine uses.
// Slept directly: the task may outlive the process's static objects when it ends without a
// shutdown.
void sleepBetweenPasses() {
    timespec interval{0, 1000000000L / 60};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, &interval) == EINTR) {
    }
}

void releaseNotifierHost(NotifierHost& host) {
    if (host.context != nullptr) host.context->Release();
    if (host.movie != nullptr) host.movie->Release();
    if (host.player != nullptr) host.player->Release();
    host = NotifierHost{};
}

bool takeQuit(platform::MessageQueue& queue) {
    while (std::optional<int32_t> message = queue.tryTake()) {
        if (*message == platform::kQuitMessage) return true;
    }
    return false;
}

}  // namespace

NotifierHost acquireNotifierHost(frame::ScriptInstance& script) {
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
                running = engine.engineRunning;
                waiting = engine.inputWaitingEnabled && inputWaiting();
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
            if (takeQuit(queue)) {
                quit = true;
                break;
            }
            sleepBetweenPasses();
        }
    }
    releaseNotifierHost(host);
    while (!quit)
        quit = queue.take() == platform::kQuitMessage;
}

}  // namespace playback
