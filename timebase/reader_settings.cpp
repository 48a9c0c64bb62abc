#include "timebase/reader_settings.h"

#include "engine/engine.h"

namespace timebase {

void keepFileChannelOne(bool kept) {
    engine::ownFileReader().keepsChannelOne = kept;
}

void keepFileEventsAsWritten(bool kept) {
    engine::ownFileReader().keepsEventsAsWritten = kept;
}

void filterControllers(bool set, uint32_t bitmask) {
    uint32_t& mask = engine::ownFileReader().controllerFilterMask;
    mask = set ? (mask | bitmask) : (mask & ~bitmask);
}

}  // namespace timebase
