#include "sequencer/engine_start.h"

#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "platform/clock.h"
#include "playback/midi_io.h"
#include "playback/playback_methods.h"
#include "sequencer/sequencer_method_lines.h"
#include "song/live_output.h"
#include "timebase/file_channels.h"
#include "timebase/reader_settings.h"

namespace sequencer {

// The flag is set before the lock exists: calls of the host never overlap, so nothing else
// can be here at the same time.
void startEngine(frame::InstanceRecord& instance) {
    engine::Lifetime& lifetime = engine::ownLifetime();
    if (lifetime.started) return;
    lifetime.started = true;
    engine::createEngineLock();
    // Held while the layer opens and the tasks start, so that they find the engine complete
    // when they first take the lock.
    engine::EngineLockGuard lock;
    lifetime.startMs = platform::nowMs();
    const char* channels = std::getenv(timebase::kFileChannelsVariable);
    timebase::keepFileChannelOne(channels != nullptr &&
                                 std::strcmp(channels, timebase::kFileChannelsKept) == 0);
    const char* events = std::getenv(timebase::kFileEventsVariable);
    timebase::keepFileEventsAsWritten(events != nullptr &&
                                      std::strcmp(events, timebase::kFileEventsWritten) == 0);
    song::installLiveOutput(&playback::sendShortMessage);
    playback::openMidi();
    playback::startEngineTasks(instance);
}

// Reading the input alone must not start anything: qxGetMIDIIn finds no input then.
void startEngineBeforeCall(frame::InstanceRecord& instance, int32_t selector) {
    if (!engine::instance().lifetime.started && selector != kSelectorGetMIDIIn)
        startEngine(instance);
}

}  // namespace sequencer
