#include "cli/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quill {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Makes each missing folder of path's parent, readable by the owner only as state should be.
bool makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string historyPath() {
    if (const char* chosen = std::getenv("QUILL_HISTORY"); chosen != nullptr) return chosen;
    std::string state = environment("XDG_STATE_HOME");
    // The convention takes only an absolute folder; anything else falls back.
    if (state.empty() || state[0] != '/') {
        const std::string home = environment("HOME");
        if (home.empty()) return "";
        state = home + "/.local/state";
    }
    return state + "/quill/history";
}

std::vector<std::string> loadHistory(const std::string& path) {
    std::vector<std::string> entries;
    if (path.empty()) return entries;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) entries.push_back(line);
    return entries;
}

std::string saveHistory(const std::string& path, const std::vector<std::string>& entries,
                        size_t keep) {
    if (path.empty()) return "";
    if (!makeParents(path)) return std::strerror(errno);
    std::string text;
    for (size_t i = entries.size() > keep ? entries.size() - keep : 0; i < entries.size(); ++i)
        text += entries[i] + "\n";
    const std::string temporary = path + ".new" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    bool whole = writeAll(fd, text) && fsync(fd) == 0;
    int error = whole ? 0 : errno;
    if (close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (whole && std::rename(temporary.c_str(), path.c_str()) != 0) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        unlink(temporary.c_str());
        return std::strerror(error);
    }
    return "";
}

}  // namespace quill
