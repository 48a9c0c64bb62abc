// Creation and destruction of a quillXtra script instance (a song, or the host's own instance).
#pragma once

#include "frame/host_services.h"

namespace sequencer {

moa::HostResult createSongInstance(void* record);
// Destroying the host's own instance stops the engine and ends the process with status 0.
void destroySongInstance(void* record);

}  // namespace sequencer
