// Placeholders until the tempo map lands. Delete when implemented.
#include "timebase/tempo_map.h"

namespace timebase {

void TempoMap::clear() {}
void TempoMap::insertSegment(int32_t, int32_t, int32_t) {}
int32_t TempoMap::ticksToMs(int32_t) { return 0; }
int32_t TempoMap::msToTicks(int32_t) { return 0; }
TempoMap& tempoMap() {
    static TempoMap map;
    return map;
}
void clearTempoMap() {}
void insertSegment(int32_t, int32_t, int32_t) {}
int32_t ticksToMs(int32_t) { return 0; }
int32_t msToTicks(int32_t) { return 0; }
void rebuildTempoMap(song::SongState&) {}
int32_t lockedTicksToMs(int32_t) { return 0; }
int32_t lockedMsToTicks(int32_t) { return 0; }

}  // namespace timebase
