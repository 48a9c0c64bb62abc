#include "cli/render_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/song_summary.h"

namespace cli {

namespace {

// The line is shown from a second on, and rewritten ten times a second at most.
constexpr double kFirstShowSeconds = 1.0;
constexpr double kShowEverySeconds = 0.1;

}  // namespace

std::string progressLine(double renderedSeconds, double totalSeconds) {
    const double rendered = renderedSeconds > 0 ? renderedSeconds : 0.0;
    if (!(totalSeconds > 0) || !std::isfinite(totalSeconds)) return "  " + formatDuration(rendered);
    const double done = std::min(rendered, totalSeconds);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%",
                  static_cast<int>(std::floor(100.0 * done / totalSeconds)));
    return std::string("  ") + percent + "  " + formatDuration(done) + " of " +
           formatDuration(totalSeconds);
}

RenderProgress::RenderProgress(std::ostream& terminal, bool onTerminal, double totalSeconds)
    : terminal_(terminal), onTerminal_(onTerminal), totalSeconds_(totalSeconds) {}

void RenderProgress::update(double renderedSeconds, double wallSeconds) {
    if (!onTerminal_ || !(wallSeconds >= kFirstShowSeconds)) return;
    if (lastShownWall_ >= 0 && wallSeconds - lastShownWall_ < kShowEverySeconds) return;
    lastShownWall_ = wallSeconds;
    const std::string line = progressLine(renderedSeconds, totalSeconds_);
    if (line == shown_) return;
    // Back to the line's start, the new text, and the rest of a longer old one erased.
    terminal_ << '\r' << line << "\033[K" << std::flush;
    shown_ = line;
}

void RenderProgress::finish() {
    if (shown_.empty()) return;
    terminal_ << "\r\033[K" << std::flush;
    shown_.clear();
}

}  // namespace cli
