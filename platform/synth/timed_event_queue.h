// The lock-free queue between the threads that send MIDI to the synthesizer and its render
// callback: bounded, many producers, one consumer, no allocation after construction (a sequence
// number per slot tells producers and the consumer whose turn a slot is).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::synth {

struct TimedEvent {
    uint64_t sendNs;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

class TimedEventQueue {
  public:
    // capacity is rounded up to a power of two.
    explicit TimedEventQueue(size_t capacity);

    // False when the queue is full; the event is then dropped.
    bool push(const TimedEvent& event);
    // Consumer only.
    bool pop(TimedEvent& event);
    // The consumer has carried out a popped event.
    void markApplied(size_t count = 1) { applied_.fetch_add(count, std::memory_order_release); }

    // Events pushed so far, and how many of them the consumer has carried out.
    size_t pushedCount() const { return enqueuePosition_.load(std::memory_order_acquire); }
    size_t appliedCount() const { return applied_.load(std::memory_order_acquire); }

  private:
    struct Slot {
        std::atomic<size_t> sequence;
        TimedEvent event;
    };
    size_t mask_;
    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<size_t> enqueuePosition_{0};
    alignas(64) std::atomic<size_t> dequeuePosition_{0};
    alignas(64) std::atomic<size_t> applied_{0};
};

}  // namespace platform::synth
