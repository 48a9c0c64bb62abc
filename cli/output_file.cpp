#include "cli/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/stop_signals.h"

namespace cli {

namespace {

// As many links as the system follows in one path.
constexpr int kMostLinks = 40;
// The target's name is shortened in the temporary's, so that the temporary name fits wherever
// the target's does.
constexpr size_t kLongestNamePart = 200;
constexpr const char* kTemporaryMark = ".quill-";
constexpr const char* kRandomPart = "-XXXXXX";

// The file the links at path lead to, the links kept: a chain of links to a file not there yet
// ends where the last one points; a loop is refused rather than a link in it replaced.
bool followLinks(std::string path, std::string* followed, std::string* reason) {
    struct stat info {};
    for (int hops = 0; ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode); ++hops) {
        char link[4096];
        const ssize_t n = hops < kMostLinks ? ::readlink(path.c_str(), link, sizeof link - 1) : -1;
        if (n <= 0) {
            *reason = std::strerror(hops < kMostLinks && n < 0 ? errno : ELOOP);
            return false;
        }
        link[n] = '\0';
        const size_t slash = path.find_last_of('/');
        path = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                            : path.substr(0, slash + 1) + link;
    }
    *followed = std::move(path);
    return true;
}

// "" when what stands at the (followed) path may be replaced by a file.
std::string placeProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "";  // a new name (its folder is seen later)
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return "";
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool processRuns(pid_t pid) {
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

OutputFile::OutputFile(std::string target, Stopping stopping, mode_t mode)
    : target_(std::move(target)), stopping_(stopping), mode_(mode) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::open(std::string* reason) {
    std::string followed;
    if (!followLinks(target_, &followed, reason)) return false;
    target_ = std::move(followed);
    if (std::string problem = placeProblem(target_); !problem.empty()) {
        *reason = std::move(problem);
        return false;
    }
    removeStaleTemporaries(target_);
    std::string pattern =
        folderOf(target_) + temporaryPrefix(target_) + std::to_string(::getpid()) + kRandomPart;
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    temporary_ = path.data();
    // As an ordinary new file would be: the umask's permissions, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, mode_ & ~mask) != 0) {
        *reason = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (!failure_.empty()) return false;
    if (fd_ < 0) {
        failure_ = "the file is not open";
        return false;
    }
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = n < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void OutputFile::handOver() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OutputFile::commit(std::string* reason, Placing placing) {
    const auto fail = [&](std::string why) {
        *reason = failure_.empty() ? std::move(why) : failure_;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    };
    if (temporary_.empty()) return fail("the file was never opened");
    if (!failure_.empty()) return fail(failure_);
    if (fd_ < 0) {
        // Written by another: open it again to flush what it wrote to the disk.
        fd_ = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return fail(std::strerror(errno));
    }
    if (::fsync(fd_) != 0) return fail(std::strerror(errno));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(std::strerror(errno));
    // The last moment a stop can keep the previous file.
    if (stopping_ == kAbandonOnStop && quill::stopSignal() != 0) return fail("stopped");
    if (placing == kKeepExisting) {
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                        RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL) return fail(std::strerror(errno));
            // A file system without the flag: a second name fails where one exists.
            if (::link(temporary_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno));
            ::unlink(temporary_.c_str());
        }
    } else {
        // Whatever came to stand at the target since open is checked again: a folder or a
        // device put there meanwhile is not replaced.
        if (std::string problem = placeProblem(target_); !problem.empty())
            return fail(std::move(problem));
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno));
    }
    committed_ = true;
    return true;
}

std::string outputProblem(const std::string& path) {
    std::string followed;
    std::string reason;
    if (!followLinks(path, &followed, &reason)) return reason;
    return placeProblem(followed);
}

std::string temporaryPrefix(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return "." + name.substr(0, kLongestNamePart) + kTemporaryMark;
}

int removeStaleTemporaries(const std::string& target) {
    const std::string folder = folderOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return 0;
    const size_t randomLength = std::strlen(kRandomPart) - 1;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // PID-XXXXXX, as open makes it.
        const size_t dash = name.find('-', prefix.size());
        if (dash == std::string::npos || dash == prefix.size() ||
            name.size() != dash + 1 + randomLength)
            continue;
        const std::string digits = name.substr(prefix.size(), dash - prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || processRuns(pid)) continue;
        struct stat info {};
        const std::string path = folder + name;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string inputProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "no such file";
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return "";
}

}  // namespace cli
