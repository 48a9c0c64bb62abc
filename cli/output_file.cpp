#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cli {

namespace {

// As many links as the system follows in one path.
constexpr int kMostLinks = 40;

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::open(std::string* reason) {
    // Through symbolic links to the file they name, so that the links stay: a chain of links
    // to a file not there yet makes the file where the last one points; a loop is refused
    // rather than a link in it replaced.
    struct stat info {};
    for (int hops = 0; ::lstat(target_.c_str(), &info) == 0 && S_ISLNK(info.st_mode); ++hops) {
        char link[4096];
        const ssize_t n =
            hops < kMostLinks ? ::readlink(target_.c_str(), link, sizeof link - 1) : -1;
        if (n <= 0) {
            *reason = std::strerror(hops < kMostLinks && n < 0 ? errno : ELOOP);
            return false;
        }
        link[n] = '\0';
        const size_t slash = target_.find_last_of('/');
        target_ = link[0] == '/' || slash == std::string::npos
                      ? std::string(link)
                      : target_.substr(0, slash + 1) + link;
    }
    if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            *reason = "is a directory";
            return false;
        }
        // A device or a FIFO cannot be replaced, nor lose anything: written straight.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        direct_ = true;
        return true;
    }
    const size_t slash = target_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    // Shortened, so that the temporary name fits wherever the target's does.
    const std::string name =
        (slash == std::string::npos ? target_ : target_.substr(slash + 1)).substr(0, 200);
    std::string pattern = folder + "." + name + ".tmp-XXXXXX";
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
    ::fchmod(fd_, 0666 & ~mask);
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
    if (direct_) {
        const int closed = fd_ >= 0 ? ::close(fd_) : -1;
        fd_ = -1;
        if (!failure_.empty()) return fail(failure_);
        if (closed != 0) return fail(std::strerror(errno));
        committed_ = true;
        return true;
    }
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
    if (placing == kKeepExisting) {
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                        RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL) return fail(std::strerror(errno));
            // A file system without the flag: a second name fails where one exists.
            if (::link(temporary_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno));
            ::unlink(temporary_.c_str());
        }
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return fail(std::strerror(errno));
    }
    committed_ = true;
    return true;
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
