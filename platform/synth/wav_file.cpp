#include "platform/synth/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform::synth {

namespace {

constexpr int32_t kChannels = 2;
constexpr int32_t kBytesPerSample = 2;
constexpr int32_t kBytesPerFrame = kChannels * kBytesPerSample;
// RIFF/RF64 (12), JUNK/ds64 (8 + 28), fmt (8 + 16), data's head (8).
constexpr uint64_t kHeaderBytes = 80;
constexpr uint64_t kSizeChunkAt = 12;
constexpr uint64_t kDataSizeAt = 76;

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

WavFile::~WavFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool WavFile::open(const std::string& path, int32_t sampleRate, std::string* error) {
    // A device or a pipe is never written as if it were the file, nor waited on.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        *error = "cannot write " + path + ": not a regular file";
        return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        *error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + kSizeChunkAt, "JUNK", 4);
    put32(header + kSizeChunkAt + 4, 28);
    std::memcpy(header + 48, "fmt ", 4);
    put32(header + 52, 16);
    put16(header + 56, 1);  // PCM
    put16(header + 58, kChannels);
    put32(header + 60, static_cast<uint32_t>(sampleRate));
    put32(header + 64, static_cast<uint32_t>(sampleRate) * kBytesPerFrame);
    put16(header + 68, kBytesPerFrame);
    put16(header + 70, 8 * kBytesPerSample);
    std::memcpy(header + 72, "data", 4);
    frames_ = 0;
    failed_ = false;
    failure_.clear();
    if (!writeAll(header, sizeof header, 0)) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool WavFile::writeFrames(const float* interleaved, int32_t frames) {
    if (fd_ < 0 || failed_) return false;
    if (frames <= 0) return true;
    samples_.resize(static_cast<size_t>(frames) * kChannels);
    for (size_t i = 0; i < samples_.size(); ++i) {
        // NaN reads as silence; beyond full scale is clipped.
        const float value =
            std::isnan(interleaved[i]) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, interleaved[i]));
        samples_[i] = static_cast<int16_t>(std::lrintf(value * 32767.0f));
    }
    if (!writeAll(samples_.data(), samples_.size() * sizeof(int16_t),
                  kHeaderBytes + frames_ * kBytesPerFrame))
        return false;
    frames_ += static_cast<uint64_t>(frames);
    return true;
}

bool WavFile::close() {
    if (fd_ < 0) return false;
    const uint64_t data = frames_ * kBytesPerFrame;
    const uint64_t riff = kHeaderBytes - 8 + data;
    if (!failed_) {
        uint8_t head[12];
        if (riff <= plainLimit_) {
            std::memcpy(head, "RIFF", 4);
            put32(head + 4, static_cast<uint32_t>(riff));
            std::memcpy(head + 8, "WAVE", 4);
            uint8_t size[4];
            put32(size, static_cast<uint32_t>(data));
            if (writeAll(head, sizeof head, 0)) writeAll(size, sizeof size, kDataSizeAt);
        } else {
            std::memcpy(head, "RF64", 4);
            put32(head + 4, UINT32_MAX);
            std::memcpy(head + 8, "WAVE", 4);
            uint8_t sizes[36] = {};
            std::memcpy(sizes, "ds64", 4);
            put32(sizes + 4, 28);
            put64(sizes + 8, riff);
            put64(sizes + 16, data);
            put64(sizes + 24, frames_);
            uint8_t dataSize[4];
            put32(dataSize, UINT32_MAX);
            if (writeAll(head, sizeof head, 0) && writeAll(sizes, sizeof sizes, kSizeChunkAt))
                writeAll(dataSize, sizeof dataSize, kDataSizeAt);
        }
    }
    const bool closed = ::close(fd_) == 0;
    if (!closed && failure_.empty()) failure_ = std::strerror(errno);
    fd_ = -1;
    return closed && !failed_;
}

bool WavFile::writeAll(const void* data, size_t size, uint64_t offset) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            failed_ = true;
            if (failure_.empty()) failure_ = std::strerror(errno);
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace platform::synth
