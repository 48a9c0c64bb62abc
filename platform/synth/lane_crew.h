// Threads that render the lanes of a render side by side: run() hands lanes 1 to n - 1 to a
// thread each, renders lane 0 on the calling thread and returns once every lane is done, so
// that everything the lanes wrote is visible to the caller. One caller at a time; the threads
// live as long as the crew and allocate nothing once started.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace platform::synth {

class LaneCrew {
  public:
    // work(lane) renders one lane; it is called with 0 to lanes - 1 on every run. Throws when a
    // thread cannot be made, leaving none.
    LaneCrew(int lanes, std::function<void(int lane)> work);
    ~LaneCrew();
    LaneCrew(const LaneCrew&) = delete;
    LaneCrew& operator=(const LaneCrew&) = delete;

    void run();

  private:
    void serve(int lane);
    void stop();

    std::function<void(int)> work_;
    std::vector<std::thread> threads_;
    std::atomic<uint32_t> generation_{0};  // a new value: a run has begun (or the crew ends)
    std::atomic<uint32_t> done_{0};        // lanes of the current run that are done
    std::atomic<bool> quit_{false};
};

}  // namespace platform::synth
