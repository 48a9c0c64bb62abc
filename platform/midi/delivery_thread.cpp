#include "platform/midi/delivery_thread.h"

#include <utility>

namespace platform::midi {

DeliveryThread::~DeliveryThread() {
    stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void DeliveryThread::start() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (running_) return;
    if (thread_.joinable()) {
        // A thread that stop left finishing its item: it ends on its own, wait for that.
        std::thread finishing = std::move(thread_);
        guard.unlock();
        finishing.join();
        guard.lock();
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

bool DeliveryThread::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_) return false;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
}

void DeliveryThread::stop() {
    std::deque<std::function<void()>> dropped;
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_ && !thread_.joinable()) return;
        running_ = false;
        dropped.swap(queue_);
        const bool inItemElsewhere = busy_ && std::this_thread::get_id() != threadId_;
        const bool onOwnThread = std::this_thread::get_id() == threadId_;
        if (!inItemElsewhere && !onOwnThread) finished = std::move(thread_);
    }
    wake_.notify_all();
    idle_.notify_all();
    if (finished.joinable()) finished.join();
    // dropped is destroyed here, outside the mutex: its items may own resources.
}

bool DeliveryThread::waitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    return idle_.wait_until(guard, deadline, [this] { return queue_.empty() && !busy_; });
}

void DeliveryThread::run() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        wake_.wait(guard, [this] { return !running_ || !queue_.empty(); });
        if (!running_) break;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        guard.unlock();
        work();
        work = nullptr;  // its captures go before the item counts as done
        guard.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

}  // namespace platform::midi
