#include "cli/settings_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/escaped_text.h"
#include "cli/output_file.h"

namespace quill {
namespace {

struct Key {
    const char* name;
    const char* variable;
};
constexpr Key kKeys[] = {
    {"soundfont", "QUILL_SOUNDFONT"}, {"audio", "QUILL_AUDIO"}, {"output", "QUILL_OUTPUT"}};

// A settings file is a few lines; anything longer is not one.
constexpr std::streamsize kLongest = 64 * 1024;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string settingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The convention takes only an absolute folder; anything else falls back.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/quill/config";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return "";
    return std::string(home) + "/.config/quill/config";
}

std::string chooseSoundFont(const std::string& path) {
    if (const std::string why = cli::inputProblem(path); !why.empty())
        return "cannot read the SoundFont " + cli::printable(path) + ": " + why;
    setenv("QUILL_SOUNDFONT", path.c_str(), 1);
    return "";
}

void applySettingsFile(std::ostream& err) {
    const std::string path = settingsPath();
    if (path.empty()) return;
    const std::string why = cli::inputProblem(path);
    if (why == "no such file") return;
    const std::string shown = cli::printable(path);
    if (!why.empty()) {
        err << "quill: cannot read " << shown << ": " << why << std::endl;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(kLongest) + 1, '\0');
    in.read(text.data(), kLongest + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kLongest)) {
        err << "quill: cannot read " << shown << ": a settings file is at most 64 KiB" << std::endl;
        return;
    }
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = "quill: " + shown + ":" + std::to_string(number) + ": ";
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            err << where << "expected KEY = VALUE" << std::endl;
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        const Key* found = nullptr;
        for (const Key& k : kKeys)
            if (key == k.name) found = &k;
        if (found == nullptr) {
            err << where << "unknown setting \"" << cli::printable(key)
                << "\" (soundfont, audio or output)" << std::endl;
        } else if (value.empty() || value.find('\0') != std::string::npos) {
            err << where << key << " needs a value" << std::endl;
        } else if (const char* set = std::getenv(found->variable); set == nullptr || *set == '\0') {
            setenv(found->variable, value.c_str(), 1);
        }
    }
}

}  // namespace quill
