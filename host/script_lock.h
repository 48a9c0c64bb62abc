// The host's script lock: script code runs under it, on the main thread or in a handler called
// from another thread, never both at once. Recursive for its owner.
//
// The main thread holds it while it runs statements and gives it up while it waits. Another
// thread that asks for it (the notifier, to call a handler) waits at most a short while: when the
// main thread is busy inside a long method (or inside one that ends that very thread), the
// request fails instead of blocking, and the caller tries again on its next round. A thread that
// waits is served at the end of the current statement (yield).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace host {

class ScriptLock {
  public:
    // Blocks until the lock is had.
    void enter();
    // Waits at most timeout; false when the lock could not be had.
    bool tryEnter(std::chrono::milliseconds timeout);
    void leave();
    // When other threads wait, lets them run and takes the lock back (owner only).
    void yield();
    bool heldByThisThread();

    // Gives up every level the calling thread holds; restore takes them back.
    int releaseAll();
    void restore(int depth);

  private:
    bool acquire(std::unique_lock<std::mutex>& guard,
                 const std::chrono::steady_clock::time_point* deadline);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id owner_;
    int depth_ = 0;
    int waiting_ = 0;
};

// Leaves, at the end of a scope, one level of the lock that the calling thread has entered.
class EnteredScriptLock {
  public:
    explicit EnteredScriptLock(ScriptLock& lock) : lock_(lock) {}
    ~EnteredScriptLock() { lock_.leave(); }
    EnteredScriptLock(const EnteredScriptLock&) = delete;
    EnteredScriptLock& operator=(const EnteredScriptLock&) = delete;

  private:
    ScriptLock& lock_;
};

}  // namespace host
