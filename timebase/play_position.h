// The transport on the song's own timeline. The tempo map counts the song's ticks from its tick
// 0; a play that starts later (at a position, after a pre-roll, in a loop) sends each event at
// the map's millisecond of its song tick less the map's millisecond of the play's origin, so
// that a start after a tempo change plays at the tempo in force there. Caller holds EngineLock.
#pragma once

#include <cstdint>

namespace timebase {

// The song tick that queue time 0 stands for: the queue origin plus the shift of a play without
// position. Every queue time and metronome time counts from it.
int32_t playOriginTick();

// Milliseconds on the map from the origin to queue time t (negative before it).
int64_t msFromOrigin(int64_t t);

// The length of one loop pass on the map: from the origin to the right locator.
int64_t loopPassMs();

struct SongPosition {
    int32_t tick;
    int32_t ms;  // the map's millisecond of the tick
};

// The position being played at engine time now while the transport plays: the map's millisecond
// reached since the origin's (in a loop wrapped by the pass length), as a song tick.
SongPosition playingPosition(uint32_t now);

// A tempo for the playing song from the position being played on (from the origin while it is
// only starting). While looping it holds to the end of the pass, and every later pass is wholly
// at it: the player lays it over the whole loop when the pass turns.
void setPlayingTempo(uint32_t now, int32_t bpm);

}  // namespace timebase
