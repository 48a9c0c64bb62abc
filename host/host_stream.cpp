// A read-only stream with its own read buffer. ReadBytes delivers what it can and fails when that
// is less than asked; SeekBy moves the logical position, inside the buffer when it can.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/services.h"

namespace host {
namespace {

constexpr int32_t kDefaultBufferSize = 1024;
constexpr int32_t kLargestBufferSize = 1 << 20;

}  // namespace

HostStreamObject::HostStreamObject(std::string path, int32_t bufferSize)
    : path_(std::move(path)),
      buffer_(static_cast<size_t>(bufferSize > 0 ? std::min(bufferSize, kLargestBufferSize)
                                                 : kDefaultBufferSize)) {
    liveFileObjects().fetch_add(1);
}

HostStreamObject::~HostStreamObject() {
    if (fd_ >= 0) ::close(fd_);
    liveFileObjects().fetch_sub(1);
}

const moa::InterfaceId& HostStreamObject::ownInterface() const {
    return moa::kIidHostStream;
}

// The option word is not used: a stream only reads.
moa::HostResult HostStreamObject::OpenStream(int32_t access, int32_t option) {
    if (access != moa::kStreamAccessRead) return moa::kErrBadArgument;
    if (fd_ >= 0) return moa::kOk;
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever if none comes. Only a
    // regular file is read: a pipe, a socket or a device has no positions to read at.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return moa::kErrFile;
    struct stat info {};
    const int flags = ::fcntl(fd_, F_GETFL);
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd_);
        fd_ = -1;
        return moa::kErrFile;
    }
    bufferStart_ = bufferEnd_ = 0;
    filePosition_ = 0;
    failed_ = false;
    return moa::kOk;
}

bool HostStreamObject::refill() {
    bufferStart_ = bufferEnd_ = 0;
    for (;;) {
        ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), filePosition_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed_ = true;
        if (got <= 0) return false;
        bufferEnd_ = static_cast<size_t>(got);
        filePosition_ += got;
        return true;
    }
}

moa::HostResult HostStreamObject::ReadBytes(void* buffer, int32_t count, int32_t flags) {
    if (fd_ < 0) return moa::kErrFile;
    if (count < 0 || (buffer == nullptr && count > 0)) return moa::kErrBadArgument;
    auto* out = static_cast<unsigned char*>(buffer);
    // A reader takes a file a byte or a few at a time: those come straight from the buffer.
    if (count == 1 && bufferStart_ < bufferEnd_) {
        *out = buffer_[bufferStart_++];
        return moa::kOk;
    }
    size_t wanted = static_cast<size_t>(count);
    size_t delivered = 0;
    while (delivered < wanted) {
        if (bufferStart_ == bufferEnd_ && !refill()) break;
        size_t n = std::min(wanted - delivered, bufferEnd_ - bufferStart_);
        std::memcpy(out + delivered, buffer_.data() + bufferStart_, n);
        bufferStart_ += n;
        delivered += n;
    }
    if (delivered == wanted) return moa::kOk;
    return failed_ ? moa::kErrFile : moa::kErrEndOfFile;
}

moa::HostResult HostStreamObject::SeekBy(int32_t offset, int32_t mode) {
    if (fd_ < 0) return moa::kErrFile;
    if (mode != moa::kStreamSeekFromCurrent) return moa::kErrBadArgument;
    int64_t current = filePosition_ - static_cast<int64_t>(bufferEnd_ - bufferStart_);
    int64_t target = current + offset;
    if (target < 0) return moa::kErrBadArgument;
    int64_t bufferBegin = filePosition_ - static_cast<int64_t>(bufferEnd_);
    if (target >= bufferBegin && target <= filePosition_) {
        bufferStart_ = static_cast<size_t>(target - bufferBegin);
    } else {
        bufferStart_ = bufferEnd_ = 0;
        filePosition_ = target;
    }
    return moa::kOk;
}

}  // namespace host
