// The settings the program hosting the Xtras gives the engine for this run, under the names of
// the environment variables a user sets for the same thing. The engine start takes the host's
// answers once, before any thread of the engine runs (sequencer/engine_start.cpp); every reader
// asks setting(name), which gives the host's answer where it gave one and the environment's
// otherwise, so the QUILL_* variables a user sets keep working wherever the host is silent.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The host's answers of an earlier start are forgotten; then each is taken, under its name (an
// empty text is an answer too: the setting unset).
void forgetHostSettings();
void takeHostSetting(const char* name, std::string text);

// The host's answer under name, or else the environment's variable of that name; nothing when
// neither has one.
std::optional<std::string> setting(const char* name);

}  // namespace platform
