#include "cli/xtra_settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace quill {

namespace {

struct Told {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> settings;
};

Told& told() {
    static auto* const settings = new Told;
    return *settings;
}

}  // namespace

void tellXtras(const char* name, std::string text) {
    Told& t = told();
    const std::lock_guard lock(t.mutex);
    t.settings[name] = std::move(text);
}

std::optional<std::string> toldXtras(const char* name) {
    Told& t = told();
    const std::lock_guard lock(t.mutex);
    if (const auto found = t.settings.find(name); found != t.settings.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> xtraSetting(const char* name) {
    if (std::optional<std::string> text = toldXtras(name)) return text;
    if (const char* text = std::getenv(name)) return std::string(text);
    return std::nullopt;
}

}  // namespace quill
