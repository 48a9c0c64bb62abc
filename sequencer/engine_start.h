// The engine start: the first call of a load, other than qxGetMIDIIn, starts the engine once.
#pragma once

#include <cstdint>

#include "frame/instance_record.h"

namespace sequencer {

// Creates EngineLock, records the start time, takes the host's settings (HostSettings, with the
// environment behind it), opens the MIDI layer and starts the engine tasks; does nothing once it
// has run in this load, even after a shutdown.
void startEngine(frame::InstanceRecord& instance);

// The frame's beforeCall hook.
void startEngineBeforeCall(frame::InstanceRecord& instance, int32_t selector);

}  // namespace sequencer
