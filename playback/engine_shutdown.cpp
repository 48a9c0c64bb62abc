// Stopping the engine: silence, clear the queues and the tempo map, stop recording, then close
// the devices and end the tasks. Nothing restarts it in the same load.
#include "engine/engine.h"
#include "playback/midi_io.h"
#include "playback/play_queue.h"
#include "playback/playback_methods.h"
#include "timebase/tempo_map.h"

namespace playback {

moa::HostResult shutdownEngine() {
    {
        engine::EngineLockGuard lock;
        allNotesOff();
        engine::ownLifetime().running = false;
        playQueue().clear();
        metronomeList().clear();
        timebase::clearTempoMap();
        engine::ownDevices().inputWaitingEnabled = false;
        deactivateMidi();
    }
    // Without the lock: closing the devices waits for the platform's callbacks, and the tasks
    // may be waiting for the lock to finish their pass and see the quit message.
    closeDevices();
    releaseBackend();
    engine::ownDevices().selectedOutput = 0;
    stopEngineTasks();
    return moa::kOk;
}

}  // namespace playback
