// What the layers above set of the MIDI file reader: where a file's channel 1 goes and whether
// its events stay as written (timebase/file_channels.h), and which controllers it leaves out
// (vnmFilterEvents). Caller holds
// EngineLock.
#pragma once

#include <cstdint>

namespace timebase {

void keepFileChannelOne(bool kept);
void keepFileEventsAsWritten(bool kept);
// Sets (set) or clears the bits of bitmask in the controller filter.
void filterControllers(bool set, uint32_t bitmask);

}  // namespace timebase
