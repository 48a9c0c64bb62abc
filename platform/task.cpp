// Tasks and their message queues, and the real-time request for timing-critical threads.
#include "platform/task.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace platform {

void MessageQueue::post(int32_t message) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back(message);
    }
    ready_.notify_all();
}

std::optional<int32_t> MessageQueue::tryTake() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (messages_.empty()) return std::nullopt;
    const int32_t message = messages_.front();
    messages_.pop_front();
    return message;
}

int32_t MessageQueue::take() {
    std::unique_lock<std::mutex> guard(mutex_);
    ready_.wait(guard, [this] { return !messages_.empty(); });
    const int32_t message = messages_.front();
    messages_.pop_front();
    return message;
}

std::optional<int32_t> MessageQueue::takeUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!ready_.wait_until(guard, deadline, [this] { return !messages_.empty(); })) {
        return std::nullopt;
    }
    const int32_t message = messages_.front();
    messages_.pop_front();
    return message;
}

Task::Task(std::function<void()> body, MessageQueue* endQueue)
    : thread_([body = std::move(body), endQueue] {
          // The end notice goes out whatever the body did, so that an owner waiting for it
          // never waits forever.
          try {
              if (body) body();
          } catch (...) {
          }
          if (endQueue) endQueue->post(kEndNotice);
      }) {}

Task::~Task() {
    join();
}

void Task::join() {
    if (!thread_.joinable()) return;
    // A body that ends its own task cannot wait for itself; it lets the thread run out.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

namespace {

// The lowest priority that a thread we feed runs at; none until a backend says.
std::atomic<int> realtimeCeiling{INT_MAX};

}  // namespace

void keepRealtimeBelow(int priority) {
    int current = realtimeCeiling.load();
    while (priority < current && !realtimeCeiling.compare_exchange_weak(current, priority)) {
    }
}

bool requestRealtimePriority() {
    sched_param parameters{};
    const int low = sched_get_priority_min(SCHED_FIFO);
    // Above every ordinary thread, and below the sound servers' threads, which commonly run at 5
    // and above (JACK's clients at the server's priority less 5, 5 by default): a sound server
    // that waits for our player or synthesizer misses its period.
    parameters.sched_priority = std::max(low, std::min(low + 3, realtimeCeiling.load() - 1));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0) return true;
    // Refused (no rtprio limit): keep the timer slack at its smallest so that precise sleeps
    // do not get rounded up by the default 50 microseconds.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return false;
}

}  // namespace platform
