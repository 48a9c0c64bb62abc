// Tasks: a std::thread with a message queue of its own. The owner joins what it starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

class MessageQueue {
  public:
    void post(int32_t message);
    // Takes the oldest message without waiting.
    std::optional<int32_t> tryTake();
    // Waits without limit.
    int32_t take();
    // Waits until deadline at most (on the monotonic clock); nothing when none came by then.
    std::optional<int32_t> takeUntil(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<int32_t> messages_;
};

inline constexpr int32_t kQuitMessage = 1;
inline constexpr int32_t kEndNotice = 2;

// Runs body on its own thread; when body returns the task posts kEndNotice to its end queue.
class Task {
  public:
    Task(std::function<void()> body, MessageQueue* endQueue);
    ~Task();  // joins
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    void join();

  private:
    std::thread thread_;
};

// Asks the calling thread for real-time scheduling, at a priority below the sound servers' own
// threads; where that is refused, sets the smallest timer slack so that precise sleeps stay
// precise. Returns true when real-time was granted.
bool requestRealtimePriority();

// Keeps the real-time threads that ask from now on below priority: that of a real-time thread we
// feed (a JACK client's process thread), which must never wait for ours.
void keepRealtimeBelow(int priority);

}  // namespace platform
