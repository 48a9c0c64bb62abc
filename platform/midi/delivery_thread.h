// A thread of ours that runs callbacks into the engine one after another: the backends deliver
// input and setup changes from here, never from a library's real-time or notification thread, so
// that the callbacks may take the engine lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::midi {

class DeliveryThread {
  public:
    DeliveryThread() = default;
    ~DeliveryThread();
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;

    // Starts the thread (again). Joins a thread that a stop left finishing its last item.
    void start();

    // Queues work; false (and the work is dropped) while the thread is not started.
    bool post(std::function<void()> work);

    // No item starts after stop returns; queued items are dropped. The thread is joined unless it
    // is in the middle of an item on another thread, since that item may be waiting for a lock the
    // caller holds: it then ends on its own after the item and is joined by start or the
    // destructor.
    void stop();

    // Waits until the queue is empty and no item runs; false when the deadline passed first.
    bool waitIdle(std::chrono::steady_clock::time_point deadline);

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
    std::thread::id threadId_;
    bool running_ = false;
    bool busy_ = false;
};

}  // namespace platform::midi
