#include "platform/midi/jack/byte_ring.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace platform::midi {

ByteRing::ByteRing(size_t capacity) {
    size_t size = 16;
    while (size < capacity)
        size <<= 1;
    mask_ = size - 1;
    buffer_ = std::make_unique<unsigned char[]>(size);  // zeroed: every page touched now
    // Kept in memory where the system allows, so that the real-time side never waits for a page.
    locked_ = mlock(buffer_.get(), size) == 0;
}

ByteRing::~ByteRing() {
    if (locked_) munlock(buffer_.get(), mask_ + 1);
}

// Positions count up without wrapping back; their difference is the fill level.
size_t ByteRing::writeSpace() const {
    const size_t write = writePosition_.load(std::memory_order_relaxed);
    const size_t read = readPosition_.load(std::memory_order_acquire);
    return mask_ + 1 - (write - read);
}

bool ByteRing::write(const void* bytes, size_t length) {
    if (length > writeSpace()) return false;
    const size_t write = writePosition_.load(std::memory_order_relaxed);
    const size_t start = write & mask_;
    const size_t first = std::min(length, mask_ + 1 - start);
    const auto* source = static_cast<const unsigned char*>(bytes);
    std::memcpy(buffer_.get() + start, source, first);
    std::memcpy(buffer_.get(), source + first, length - first);
    writePosition_.store(write + length, std::memory_order_release);
    return true;
}

size_t ByteRing::readSpace() const {
    const size_t write = writePosition_.load(std::memory_order_acquire);
    const size_t read = readPosition_.load(std::memory_order_relaxed);
    return write - read;
}

bool ByteRing::peek(void* bytes, size_t length) const {
    if (length > readSpace()) return false;
    const size_t start = readPosition_.load(std::memory_order_relaxed) & mask_;
    const size_t first = std::min(length, mask_ + 1 - start);
    auto* target = static_cast<unsigned char*>(bytes);
    std::memcpy(target, buffer_.get() + start, first);
    std::memcpy(target + first, buffer_.get(), length - first);
    return true;
}

void ByteRing::skip(size_t length) {
    const size_t read = readPosition_.load(std::memory_order_relaxed);
    readPosition_.store(read + std::min(length, readSpace()), std::memory_order_release);
}

bool ByteRing::read(void* bytes, size_t length) {
    if (!peek(bytes, length)) return false;
    skip(length);
    return true;
}

}  // namespace platform::midi
