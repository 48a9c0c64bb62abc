#include "host/script_lock.h"

namespace host {

bool ScriptLock::acquire(std::unique_lock<std::mutex>& guard,
                         const std::chrono::steady_clock::time_point* deadline) {
    std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    ++waiting_;
    changed_.notify_all();  // a yielding owner learns that someone waits
    auto free = [this] { return depth_ == 0; };
    bool got = true;
    if (deadline == nullptr)
        changed_.wait(guard, free);
    else
        got = changed_.wait_until(guard, *deadline, free);
    --waiting_;
    if (got) {
        owner_ = me;
        depth_ = 1;
    }
    changed_.notify_all();
    return got;
}

void ScriptLock::enter() {
    std::unique_lock guard(mutex_);
    acquire(guard, nullptr);
}

bool ScriptLock::tryEnter(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    return acquire(guard, &deadline);
}

void ScriptLock::leave() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        changed_.notify_all();
    }
}

bool ScriptLock::heldByThisThread() {
    std::lock_guard guard(mutex_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

int ScriptLock::releaseAll() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    int depth = depth_;
    depth_ = 0;
    owner_ = std::thread::id();
    changed_.notify_all();
    return depth;
}

void ScriptLock::restore(int depth) {
    if (depth <= 0) return;
    std::unique_lock guard(mutex_);
    acquire(guard, nullptr);
    depth_ = depth;
}

void ScriptLock::yield() {
    std::unique_lock guard(mutex_);
    if (waiting_ == 0 || depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    int depth = depth_;
    depth_ = 0;
    owner_ = std::thread::id();
    changed_.notify_all();
    // Let the waiting threads through before taking the lock back.
    changed_.wait(guard, [this] { return waiting_ == 0 && depth_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = depth;
}

}  // namespace host
