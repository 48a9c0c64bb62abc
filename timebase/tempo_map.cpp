// The tempo map: segment search, insertion and the two conversions. A whole-bpm segment converts
// in single precision in the order the tempo arithmetic has always used, so that ticks land on
// the same milliseconds; a segment with a file's exact length of a quarter in double precision.
#include "timebase/tempo_map.h"
#include "song/midi_constants.h"

#include <algorithm>

#include "song/saturating_cast.h"

namespace timebase {

namespace {

constexpr TempoSegment kDefaultSegment{0, 0, song::kDefaultBpm};
// Ticks per quarter times microseconds per millisecond: a span of ticks at an exact tempo lasts
// ticks x microseconds per quarter / this, in milliseconds.
constexpr double kTickMicrosecondsPerMs = static_cast<double>(song::kTicksPerQuarter) * 1000.0;

}  // namespace

void TempoMap::clear() {
    segments_.clear();
    cursor_ = -1;
    msDescents_ = 0;
}

void TempoMap::truncate(size_t count) {
    for (size_t i = std::max<size_t>(count, 1); i < segments_.size(); ++i) {
        if (segments_[i].ms < segments_[i - 1].ms) --msDescents_;
    }
    if (count < segments_.size()) segments_.resize(count);
}

void TempoMap::store(size_t index, const TempoSegment& segment) {
    // Only the last segment is ever stored: every insertion cuts the map behind what it touches.
    if (index > 0 && segments_[index].ms < segments_[index - 1].ms) --msDescents_;
    segments_[index] = segment;
    if (index > 0 && segments_[index].ms < segments_[index - 1].ms) ++msDescents_;
}

void TempoMap::insertSegment(int32_t tick, int32_t ms, int32_t bpm, int32_t usPerQuarter) {
    const TempoSegment segment{tick, ms, bpm, std::max(usPerQuarter, 0)};
    if (segments_.empty()) {
        segments_.push_back(segment);
        cursor_ = 0;
        return;
    }
    if (tick < segments_.front().tick) {
        truncate(1);
        store(0, segment);
        cursor_ = 0;
        return;
    }
    // First segment at or after the tick; the search may begin at the cursor when it lies before.
    auto begin = segments_.begin();
    if (cursor_ >= 0 && segments_[static_cast<size_t>(cursor_)].tick <= tick) begin += cursor_;
    const auto found = std::partition_point(
        begin, segments_.end(), [tick](const TempoSegment& s) { return s.tick < tick; });
    const size_t next = static_cast<size_t>(found - segments_.begin());
    if (next < segments_.size() && segments_[next].tick == tick) {
        truncate(next + 1);
        store(next, segment);
        cursor_ = static_cast<int32_t>(next);
        return;
    }
    const size_t previous = next - 1;  // exists: the tick lies after the first segment
    if (segments_[previous].bpm == bpm &&
        segments_[previous].usPerQuarter == segment.usPerQuarter) {
        truncate(previous + 1);
        cursor_ = static_cast<int32_t>(previous);
        return;
    }
    if (next < segments_.size()) {
        truncate(next + 1);
        store(next, segment);
        cursor_ = static_cast<int32_t>(next);
        return;
    }
    segments_.push_back(segment);
    if (segments_[next].ms < segments_[previous].ms) ++msDescents_;
    cursor_ = static_cast<int32_t>(next);
}

// The last segment whose tick is strictly less than the argument. Ticks strictly ascend, so
// bisection finds exactly what a walk from the first segment would.
const TempoSegment& TempoMap::segmentForTick(int32_t tick) const {
    auto begin = segments_.begin();
    if (cursor_ >= 0 && segments_[static_cast<size_t>(cursor_)].tick < tick) begin += cursor_;
    const auto after = std::partition_point(
        begin, segments_.end(), [tick](const TempoSegment& s) { return s.tick < tick; });
    if (after == segments_.begin()) return kDefaultSegment;
    return *(after - 1);
}

const TempoSegment& TempoMap::segmentForMs(int32_t ms) const {
    if (msDescents_ > 0) {
        for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
            if (it->ms < ms) return *it;
        }
        return kDefaultSegment;
    }
    auto begin = segments_.begin();
    if (cursor_ >= 0 && segments_[static_cast<size_t>(cursor_)].ms < ms) begin += cursor_;
    const auto after = std::partition_point(begin, segments_.end(),
                                            [ms](const TempoSegment& s) { return s.ms < ms; });
    if (after == segments_.begin()) return kDefaultSegment;
    return *(after - 1);
}

int32_t TempoMap::ticksToMs(int32_t tick) {
    const TempoSegment& segment = segmentForTick(tick);
    if (segment.usPerQuarter > 0) {
        const double elapsed = static_cast<double>(static_cast<int64_t>(tick) - segment.tick) *
                                   segment.usPerQuarter / kTickMicrosecondsPerMs +
                               0.5;
        return song::saturateToInt32(static_cast<int64_t>(segment.ms) +
                                     song::truncateToWide(elapsed));
    }
    const float rate = static_cast<float>(segment.bpm) * static_cast<float>(song::kTicksPerQuarter);
    if (!(rate > 0.0f)) return segment.ms;  // a tempo of 0 or less takes no time
    const float elapsed = static_cast<float>(static_cast<int64_t>(tick) - segment.tick) *
                              static_cast<float>(song::kMsPerMinute) / rate +
                          0.5f;
    return song::saturateToInt32(static_cast<int64_t>(segment.ms) + song::truncateToWide(elapsed));
}

int32_t TempoMap::msToTicks(int32_t ms) {
    const TempoSegment& segment = segmentForMs(ms);
    if (segment.usPerQuarter > 0) {
        const double ticks = static_cast<double>(static_cast<int64_t>(ms) - segment.ms) *
                                 kTickMicrosecondsPerMs / segment.usPerQuarter +
                             0.5;
        return song::saturateToInt32(static_cast<int64_t>(segment.tick) +
                                     song::truncateToWide(ticks));
    }
    const float ticks = static_cast<float>(static_cast<int64_t>(ms) - segment.ms) *
                            static_cast<float>(segment.bpm) *
                            static_cast<float>(song::kTicksPerQuarter) /
                            static_cast<float>(song::kMsPerMinute) +
                        0.5f;
    return song::saturateToInt32(static_cast<int64_t>(segment.tick) + song::truncateToWide(ticks));
}

TempoMap& tempoMap() {
    // Never destroyed: the player task may still convert ticks while the process exits.
    static TempoMap* map = new TempoMap;
    return *map;
}

void clearTempoMap() {
    tempoMap().clear();
}
void insertSegment(int32_t tick, int32_t ms, int32_t bpm, int32_t usPerQuarter) {
    tempoMap().insertSegment(tick, ms, bpm, usPerQuarter);
}
int32_t ticksToMs(int32_t tick) {
    return tempoMap().ticksToMs(tick);
}
int32_t msToTicks(int32_t ms) {
    return tempoMap().msToTicks(ms);
}

}  // namespace timebase
