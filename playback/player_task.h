// The player task: its cycle is a function of the time it is given; the task only drives it.
#pragma once

#include <cstdint>

#include "platform/task.h"

namespace playback {

// The body of the player task: runs cycles until a quit message arrives on queue (or the
// engine stops running, in which case it waits for the quit message before it returns).
void playerTaskMain(platform::MessageQueue& queue);

}  // namespace playback
