// The transport methods: stop, play position, state, the engine's eternal tick and panic.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "platform/clock.h"
#include "playback/midi_io.h"
#include "playback/playback_methods.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "song/song_operations.h"
#include "song/song_state.h"
#include "timebase/play_position.h"

namespace playback {

HostResult qxStop(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    // While Starting the player has not picked the queue up yet; the stop is ignored then.
    if (song::stopSong(m.song, false)) m.lingo.setResultInt(m.call, 0);
    return moa::kOk;
}

HostResult qxGetTick(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    const engine::Engine& engine = engine::instance();
    // The position being played on the map, from the pre-roll's start through the requested
    // start and on with the song; the last play's start while nothing plays.
    int32_t tick = engine.transport.startTick;
    if (song::songIsPlaying(m.song, false, true))
        tick = timebase::playingPosition(platform::nowMs()).tick;
    return m.resultInt(tick);
}

HostResult qxGetState(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    const int32_t state = engine::instance().transport.playState;
    m.lingo.setResultInt(m.call, state == engine::kStarting || state == engine::kPlaying);
    return moa::kOk;
}

HostResult qxGetEternalTick(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    // Always 120 bpm from the engine start, whatever plays: 0.96 ticks per millisecond.
    const auto elapsed =
        static_cast<int32_t>(platform::nowMs() - engine::instance().lifetime.startMs);
    int32_t tick = 0;
    if (elapsed > 0) {
        tick = song::truncateToInt32(static_cast<float>(elapsed) *
                                         static_cast<float>(song::kDefaultBpm) *
                                         static_cast<float>(song::kTicksPerQuarter) /
                                         static_cast<float>(song::kMsPerMinute) +
                                     0.5f);
    }
    return m.resultInt(tick);
}

HostResult qxPanic(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    allNotesOff();
    return m.resultInt(0);
}

}  // namespace playback
