// A recursive lock: the thread holding it may enter it again; waits without limit.
#pragma once

#include <mutex>

namespace platform {

class RecursiveLock {
  public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

}  // namespace platform
