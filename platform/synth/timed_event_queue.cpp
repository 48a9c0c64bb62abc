/*
 * Passes events through a ring whose slots each carry a sequence number. For position p, a slot
 * reading p is free to the producer that claims p, p + 1 means its event is ready, and p + size
 * frees it for the next round.
 */
#include "platform/synth/timed_event_queue.h"

namespace platform::synth {

TimedEventQueue::TimedEventQueue(size_t capacity) {
    // At least 2: with a single slot, "ready" and "free for the next round" would be the same
    // number.
    size_t size = 2;
    while (size < capacity)
        size <<= 1;
    mask_ = size - 1;
    slots_ = std::make_unique<Slot[]>(size);
    for (size_t i = 0; i < size; ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool TimedEventQueue::push(const TimedEvent& event) {
    size_t position = enqueuePosition_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[position & mask_];
        const size_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto difference =
            static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0) {
            // Claims the position before writing, so no two producers share a slot; a failed
            // exchange reloads position for the next try.
            if (enqueuePosition_.compare_exchange_weak(position, position + 1,
                                                       std::memory_order_relaxed)) {
                slot.event = event;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            return false;  // full
        } else {
            position = enqueuePosition_.load(std::memory_order_relaxed);
        }
    }
}

bool TimedEventQueue::pop(TimedEvent& event) {
    const size_t position = dequeuePosition_.load(std::memory_order_relaxed);
    Slot& slot = slots_[position & mask_];
    const size_t sequence = slot.sequence.load(std::memory_order_acquire);
    // A claimed but unfinished slot holds back later ones, which keeps events in order of
    // position.
    if (static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position + 1) < 0) {
        return false;  // empty, or a producer is still writing this slot
    }
    event = slot.event;
    slot.sequence.store(position + mask_ + 1, std::memory_order_release);
    dequeuePosition_.store(position + 1, std::memory_order_relaxed);
    return true;
}

}  // namespace platform::synth
