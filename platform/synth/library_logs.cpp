#include "platform/synth/library_logs.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace platform::synth {

namespace {

// One message, written and read under a flag that never blocks: a library may log from a thread
// that must not wait, and losing a second message at the same moment is harmless.
char lastError[256];
std::atomic<bool> busy{false};
std::atomic<bool> present{false};

void keepError(int level, const char* message, void*) {
    if (level != FLUID_ERR && level != FLUID_PANIC) return;
    if (message == nullptr || busy.exchange(true, std::memory_order_acquire)) return;
    std::strncpy(lastError, message, sizeof lastError - 1);
    lastError[sizeof lastError - 1] = '\0';
    present.store(true, std::memory_order_relaxed);
    busy.store(false, std::memory_order_release);
}

void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void routeLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, &keepError, nullptr);
        snd_lib_error_set_handler(&dropAlsaMessage);
    });
}

std::string takeLibraryError() {
    if (!present.load(std::memory_order_relaxed)) return {};
    while (busy.exchange(true, std::memory_order_acquire)) {
    }
    std::string message = lastError;
    present.store(false, std::memory_order_relaxed);
    busy.store(false, std::memory_order_release);
    return message;
}

}  // namespace platform::synth
