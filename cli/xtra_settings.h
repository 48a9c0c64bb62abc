// What the command tells the Xtras for this run: the sink (QUILL_AUDIO), a render's length, rate
// and gain (QUILL_RENDER_SECONDS, _RATE, _GAIN) and the MIDI file reader's settings
// (timebase/file_channels.h), under the names of the variables a user sets for the same thing.
// The host answers the Xtras' HostSettings from here (frame/host_services.h); the engine reads
// the environment for a name the command told nothing, so a user's variables keep working where
// the command does not choose. Tell before the Xtras are loaded: the engine takes its settings
// once, when it starts.
#pragma once

#include <optional>
#include <string>

namespace quill {

// An empty text is told too: the setting unset, whatever the environment has.
void tellXtras(const char* name, std::string text);

// What the command told under name, or nothing.
std::optional<std::string> toldXtras(const char* name);

// The setting as the engine reads it: what the command told, or else the environment's.
std::optional<std::string> xtraSetting(const char* name);

}  // namespace quill
