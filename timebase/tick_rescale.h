// File ticks to song ticks (480 per quarter note) by the division of the file being read.
#pragma once

#include <cstdint>

namespace timebase {

// A division gives ticks per quarter note when positive. When negative it is SMPTE time: the
// high byte is minus the frames per second (29 stands for 29.97), the low byte the ticks per
// frame; such files are converted through real time at the default 120 bpm, 960 ticks a second.
// Zero, or SMPTE with no ticks per frame, cannot be converted.
bool divisionIsUsable(int16_t division);
// SMPTE time: the ticks count real time, whatever tempo the file names.
bool divisionIsSmpte(int16_t division);

// The absolute file tick in song ticks by the division of the file being read (the reader's
// fileDivision), truncated toward zero and saturated to 32 bits. Applied to absolute ticks, never
// deltas, so rounding never accumulates.
int32_t rescaleTick(int32_t fileTick);

}  // namespace timebase
