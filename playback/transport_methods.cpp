// The transport methods: stop, play position, state, the engine's eternal tick and panic.
#include "engine/engine.h"
#include "frame/lingo.h"
#include "platform/clock.h"
#include "playback/midi_io.h"
#include "playback/playback_methods.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "song/song_operations.h"
#include "song/song_state.h"
#include "timebase/play_position.h"

namespace playback {

HostResult qxStop(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    song::SongState& song = song::songOf(instance);
    // While Starting the player has not picked the queue up yet; the stop is ignored then.
    if (song::songIsPlaying(song, false, false)) {
        engine::instance().playState = engine::kStopping;
        song.isPlayingSong = 0;
        frame::Lingo(instance).setResultInt(call, 0);
    }
    return moa::kOk;
}

HostResult qxGetTick(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    song::SongState& song = song::songOf(instance);
    const engine::Engine& engine = engine::instance();
    // The position being played on the map, from the pre-roll's start through the requested
    // start and on with the song; the last play's start while nothing plays.
    int32_t tick = engine.startTick;
    if (song::songIsPlaying(song, false, true))
        tick = timebase::playingPosition(platform::nowMs()).tick;
    frame::Lingo(instance).setResultInt(call, tick);
    return moa::kOk;
}

HostResult qxGetState(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    const int32_t state = engine::instance().playState;
    frame::Lingo(instance).setResultInt(call,
                                        state == engine::kStarting || state == engine::kPlaying);
    return moa::kOk;
}

HostResult qxGetEternalTick(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    // Always 120 bpm from the engine start, whatever plays: 0.96 ticks per millisecond.
    const auto elapsed = static_cast<int32_t>(platform::nowMs() - engine::instance().engineStartMs);
    int32_t tick = 0;
    if (elapsed > 0) {
        tick = song::truncateToInt32(static_cast<float>(elapsed) *
                                         static_cast<float>(song::kDefaultBpm) *
                                         static_cast<float>(song::kTicksPerQuarter) /
                                         static_cast<float>(song::kMsPerMinute) +
                                     0.5f);
    }
    frame::Lingo(instance).setResultInt(call, tick);
    return moa::kOk;
}

HostResult qxPanic(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    allNotesOff();
    frame::Lingo(instance).setResultInt(call, 0);
    return moa::kOk;
}

}  // namespace playback
