#include "timebase/play_position.h"

#include <algorithm>

#include "engine/engine.h"
#include "song/saturating_cast.h"
#include "timebase/tempo_map.h"

namespace timebase {

int32_t playOriginTick() {
    const engine::Engine& engine = engine::instance();
    return song::saturateToInt32(static_cast<int64_t>(engine.transport.startTick) +
                                 engine.transport.playShift);
}

int64_t msFromOrigin(int64_t t) {
    const int32_t origin = playOriginTick();
    return static_cast<int64_t>(ticksToMs(song::saturateToInt32(origin + t))) - ticksToMs(origin);
}

int64_t loopPassMs() {
    const engine::Engine& engine = engine::instance();
    return static_cast<int64_t>(ticksToMs(engine.transport.loopEndTick)) -
           ticksToMs(playOriginTick());
}

SongPosition playingPosition(uint32_t now) {
    const engine::Engine& engine = engine::instance();
    const int32_t origin = playOriginTick();
    const int32_t originMs = ticksToMs(origin);
    int64_t elapsed = static_cast<int32_t>(now - engine.transport.songZeroMs);
    if (engine.transport.loopActive) {
        const int64_t pass = loopPassMs();
        if (pass > 0) elapsed %= pass;
    }
    if (elapsed <= 0) return {origin, originMs};
    const int32_t ms = song::saturateToInt32(originMs + elapsed);
    int32_t tick = std::max(origin, msToTicks(ms));
    if (engine.transport.loopActive && engine.transport.loopEndTick > origin)
        tick = std::min(tick, engine.transport.loopEndTick - 1);
    return {tick, ms};
}

void setPlayingTempo(uint32_t now, int32_t bpm) {
    const engine::Engine& engine = engine::instance();
    SongPosition at{playOriginTick(), ticksToMs(playOriginTick())};
    if (engine.transport.playState == engine::kPlaying) at = playingPosition(now);
    insertSegment(at.tick, at.ms, bpm);
    if (engine.transport.loopActive) engine::requestLoopTempo(bpm);
}

}  // namespace timebase
