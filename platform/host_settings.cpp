#include "platform/host_settings.h"

#include <cstdlib>
#include <map>

namespace platform {

namespace {

// Written by the engine start alone, before the threads that read it exist.
std::map<std::string, std::string, std::less<>>& hostSettings() {
    static auto* const settings = new std::map<std::string, std::string, std::less<>>;
    return *settings;
}

}  // namespace

void forgetHostSettings() {
    hostSettings().clear();
}

void takeHostSetting(const char* name, std::string text) {
    hostSettings()[name] = std::move(text);
}

std::optional<std::string> setting(const char* name) {
    const auto& settings = hostSettings();
    if (const auto found = settings.find(name); found != settings.end()) return found->second;
    if (const char* text = std::getenv(name)) return std::string(text);
    return std::nullopt;
}

}  // namespace platform
