#include "song/live_output.h"

namespace song {
namespace {

// Written by the engine start and read under EngineLock.
LiveOutput installed = nullptr;

}  // namespace

void installLiveOutput(LiveOutput output) {
    installed = output;
}

void sendLive(int32_t status, int32_t data1, int32_t data2) {
    if (installed != nullptr) installed(status, data1, data2, false);
}

}  // namespace song
