// The synthesizer and sound libraries print their complaints to standard error themselves
// ("ALSA lib ...", "fluidsynth: error: ..."). We report failures through statuses and reasons,
// so their messages are taken in instead: errors are kept for the reason text, the rest dropped.
#pragma once

#include <string>

namespace platform::synth {

// Installs the handlers once per process; any thread.
void routeLibraryLogs();

// The last error the synthesizer library reported since the previous call, or "".
std::string takeLibraryError();

}  // namespace platform::synth
