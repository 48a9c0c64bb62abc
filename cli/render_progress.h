// A render's progress on a terminal: once the render has run for a second, one line rewritten in
// place with the percent done and the song time rendered; cleared when the render ends. Nothing
// is written where the output is not a terminal, or for a render done within the second.
#pragma once

#include <ostream>
#include <string>

namespace cli {

// "  42%  1:23 of 3:20"; a total that is not a positive finite length shows the time alone.
std::string progressLine(double renderedSeconds, double totalSeconds);

class RenderProgress {
  public:
    // terminal: where the line goes, when onTerminal; totalSeconds: the music to render.
    RenderProgress(std::ostream& terminal, bool onTerminal, double totalSeconds);
    // The render has rendered renderedSeconds of music in wallSeconds.
    void update(double renderedSeconds, double wallSeconds);
    // Clears the line, if one was written.
    void finish();

  private:
    std::ostream& terminal_;
    bool onTerminal_;
    double totalSeconds_;
    double lastShownWall_ = -1;
    std::string shown_;
};

}  // namespace cli
