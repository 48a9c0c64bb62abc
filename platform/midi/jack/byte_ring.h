// A single-producer, single-consumer ring of bytes between a real-time thread and one of ours:
// fixed size, no allocation or locking after construction, whole records in and out. The read
// and write positions are atomics, so the hand-over is visible to the memory model (and to
// the thread sanitizer).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace platform::midi {

class ByteRing {
  public:
    // capacity is rounded up to a power of two.
    explicit ByteRing(size_t capacity);
    ~ByteRing();
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    // Producer side.
    size_t writeSpace() const;
    // Writes all of the bytes or, when they do not fit, none.
    bool write(const void* bytes, size_t length);

    // Consumer side.
    size_t readSpace() const;
    // Copies the oldest length bytes without taking them; false when fewer are there.
    bool peek(void* bytes, size_t length) const;
    void skip(size_t length);
    bool read(void* bytes, size_t length);

  private:
    size_t mask_;
    std::unique_ptr<unsigned char[]> buffer_;
    bool locked_ = false;
    alignas(64) std::atomic<size_t> writePosition_{0};
    alignas(64) std::atomic<size_t> readPosition_{0};
};

}  // namespace platform::midi
