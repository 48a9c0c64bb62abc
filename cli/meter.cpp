#include "cli/meter.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "song/midi_constants.h"

namespace cli {
namespace {

constexpr int64_t kTicksPerQuarter = song::kTicksPerQuarter;
constexpr int64_t kFarTick = int64_t{1} << 40;

int orFour(int64_t value) {
    return value < 1 || value > 1024 ? 4 : static_cast<int>(value);
}

}  // namespace

Meter Meter::fromList(const host::Value& timeSignatures) {
    std::vector<MeterChange> entries;
    for (int i = 1; i <= timeSignatures.count(); ++i) {
        const host::Value entry = timeSignatures.at(i);
        if (entry.count() < 3) continue;
        const int64_t tick = std::clamp<int64_t>(entry.at(1).asInt(), 0, kFarTick);
        entries.push_back({tick, orFour(entry.at(2).asInt()), orFour(entry.at(3).asInt()), 1});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MeterChange& a, const MeterChange& b) { return a.tick < b.tick; });
    Meter meter;
    meter.changes_.push_back({0, 4, 4, 1});
    for (const MeterChange& entry : entries) {
        MeterChange& last = meter.changes_.back();
        if (entry.tick == last.tick) {
            last.numerator = entry.numerator;
            last.denominator = entry.denominator;
            continue;
        }
        // A change inside a bar ends that bar early: the new meter starts a bar of its own.
        const int64_t length = barTicks(last);
        const int64_t bars = (entry.tick - last.tick + length - 1) / length;
        meter.changes_.push_back({entry.tick, entry.numerator, entry.denominator, last.bar + bars});
    }
    return meter;
}

int64_t Meter::barTicks(const MeterChange& change) {
    return std::max<int64_t>(1, kTicksPerQuarter * 4 * change.numerator / change.denominator);
}

const MeterChange& Meter::changeAt(int64_t tick) const {
    auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                  [](int64_t t, const MeterChange& c) { return t < c.tick; });
    return after == changes_.begin() ? changes_.front() : *(after - 1);
}

int64_t Meter::barStart(int64_t bar) const {
    bar = std::max<int64_t>(bar, 1);
    auto after = std::upper_bound(changes_.begin(), changes_.end(), bar,
                                  [](int64_t b, const MeterChange& c) { return b < c.bar; });
    const MeterChange& change = *(after - 1);
    const int64_t bars = std::min<int64_t>(bar - change.bar, kFarTick / barTicks(change));
    return change.tick + bars * barTicks(change);
}

int64_t Meter::barAt(int64_t tick) const {
    tick = std::max<int64_t>(tick, 0);
    const MeterChange& change = changeAt(tick);
    return change.bar + (tick - change.tick) / barTicks(change);
}

int64_t Meter::beatAt(int64_t tick) const {
    tick = std::max<int64_t>(tick, 0);
    const MeterChange& change = changeAt(tick);
    const int64_t inBar = (tick - change.tick) % barTicks(change);
    const int64_t beatTicks = std::max<int64_t>(1, kTicksPerQuarter * 4 / change.denominator);
    return inBar / beatTicks + 1;
}

int64_t Meter::barCount(int64_t endTick) const {
    if (endTick <= 0) return 1;
    // The bar that holds the last tick before the end.
    return barAt(endTick - 1);
}

std::string Meter::barAndBeat(int64_t tick) const {
    char text[64];
    std::snprintf(text, sizeof text, "bar %lld, beat %lld", static_cast<long long>(barAt(tick)),
                  static_cast<long long>(beatAt(tick)));
    return text;
}

host::Value tickPosition(int64_t tick) {
    const int64_t clamped = std::clamp<int64_t>(tick, 0, std::numeric_limits<int32_t>::max());
    return host::Value::list({host::Value::integer(0), host::Value::integer(1),
                              host::Value::integer(1),
                              host::Value::integer(static_cast<int32_t>(clamped))});
}

}  // namespace cli
