#include "timebase/tick_rescale.h"

#include "engine/engine.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"

namespace timebase {

namespace {

constexpr int64_t kSongTicksPerQuarter = song::kTicksPerQuarter;
constexpr int64_t kSongTicksPerSecondAtDefaultTempo = 960;

int32_t framesPerSecond(int16_t division) {
    return -static_cast<int32_t>(static_cast<int8_t>(static_cast<uint16_t>(division) >> 8));
}

int32_t ticksPerFrame(int16_t division) {
    return static_cast<uint16_t>(division) & 0xFF;
}

}  // namespace

bool divisionIsSmpte(int16_t division) {
    return division < 0;
}

bool divisionIsUsable(int16_t division) {
    if (division > 0) return true;
    return division < 0 && ticksPerFrame(division) != 0;
}

int32_t rescaleTick(int32_t fileTick) {
    const int16_t division = engine::instance().reader.fileDivision;
    if (division == kSongTicksPerQuarter) return fileTick;
    if (division > 0) return song::saturateToInt32(fileTick * kSongTicksPerQuarter / division);
    if (!divisionIsUsable(division)) return 0;
    const int64_t fps = framesPerSecond(division);
    const int64_t tpf = ticksPerFrame(division);
    if (fps == 29) {
        // 29.97 frames a second: scale both sides by 100 to stay in integers.
        return song::saturateToInt32(fileTick * kSongTicksPerSecondAtDefaultTempo * 100 /
                                     (2997 * tpf));
    }
    return song::saturateToInt32(fileTick * kSongTicksPerSecondAtDefaultTempo / (fps * tpf));
}

}  // namespace timebase
