#include "cli/song_length.h"

#include <algorithm>
#include <limits>

#include "cli/meter.h"

namespace cli {

int64_t startTick(const SongSummary& summary, const PlayOptions& options) {
    const long long firstBar = options.fromBar > 0 ? options.fromBar : options.loopFrom;
    return firstBar > 0 ? Meter::fromList(summary.timeSignatures).barStart(firstBar) : 0;
}

double musicSeconds(const SongSummary& summary, const PlayOptions& options) {
    if (options.loopFrom > 0)
        return options.seconds > 0 ? options.seconds : std::numeric_limits<double>::infinity();
    const auto bpm = static_cast<int32_t>(options.tempo);
    const int64_t start = startTick(summary, options);
    const double music = std::max(
        0.0, (static_cast<double>(summary.msAt(summary.endTick, bpm)) - summary.msAt(start, bpm)) /
                 1000.0);
    return options.seconds > 0 ? std::min(music, options.seconds) : music;
}

}  // namespace cli
