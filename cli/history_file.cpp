#include "cli/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/output_file.h"

namespace quill {
namespace {

// How long a window waits for another that is writing the same history.
constexpr auto kLockPatience = std::chrono::seconds(10);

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

// The folder of path, locked against the other windows while it lives.
class FolderLock {
  public:
    explicit FolderLock(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            failure_ = std::strerror(errno);
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() > giveUp) {
                failure_ = errno == EWOULDBLOCK ? "another window holds it" : std::strerror(errno);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        locked_ = true;
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);  // and the lock with it
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool locked() const { return locked_; }
    const std::string& failure() const { return failure_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    std::string failure_;
};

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

std::string historyProblem(const std::string& path) {
    return path.empty() ? "" : cli::outputProblem(path);
}

std::vector<std::string> loadHistory(const std::string& path) {
    std::vector<std::string> entries;
    if (path.empty()) return entries;
    // Opened without waiting (a FIFO would wait for a writer) and read only when regular.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return entries;
    struct stat info {};
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        // A block's lines are joined by CR in the file.
        if (end > from) {
            std::string entry = text.substr(from, end - from);
            std::replace(entry.begin(), entry.end(), '\r', '\n');
            entries.push_back(std::move(entry));
        }
        from = end + 1;
    }
    return entries;
}

std::string appendHistory(const std::string& path, const std::vector<std::string>& added,
                          size_t keep) {
    if (path.empty() || added.empty()) return "";
    if (!makeParents(path)) return std::strerror(errno);
    // A stop signal ends a window normally: its entries are still kept.
    cli::OutputFile output(path, cli::OutputFile::kKeepOnStop, 0600);
    std::string reason;
    if (!output.open(&reason)) return reason;
    // output.target() is the file the links lead to: the one read, locked and replaced.
    const FolderLock lock(output.target());
    if (!lock.locked()) return "cannot lock its folder: " + lock.failure();
    std::vector<std::string> entries = loadHistory(output.target());
    for (const std::string& entry : added)
        if (!entry.empty() && (entries.empty() || entries.back() != entry))
            entries.push_back(entry);
    std::string text;
    for (size_t i = entries.size() > keep ? entries.size() - keep : 0; i < entries.size(); ++i) {
        std::string entry = entries[i];
        std::replace(entry.begin(), entry.end(), '\n', '\r');
        text += entry + "\n";
    }
    if (!output.write(text.data(), text.size()) || !output.commit(&reason)) return reason;
    return "";
}

}  // namespace quill
