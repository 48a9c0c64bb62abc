#include "platform/synth/lane_crew.h"

namespace platform::synth {

LaneCrew::LaneCrew(int lanes, std::function<void(int lane)> work) : work_(std::move(work)) {
    // A thread that cannot be made (memory, the process's limits) ends the ones made before it,
    // and the crew is not made.
    try {
        for (int lane = 1; lane < lanes; ++lane)
            threads_.emplace_back([this, lane] { serve(lane); });
    } catch (...) {
        stop();
        throw;
    }
}

LaneCrew::~LaneCrew() {
    stop();
}

void LaneCrew::stop() {
    quit_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

void LaneCrew::run() {
    const auto helpers = static_cast<uint32_t>(threads_.size());
    done_.store(0, std::memory_order_relaxed);
    if (helpers > 0) {
        generation_.fetch_add(1, std::memory_order_acq_rel);
        generation_.notify_all();
    }
    work_(0);
    for (uint32_t done = done_.load(std::memory_order_acquire); done < helpers;
         done = done_.load(std::memory_order_acquire))
        done_.wait(done, std::memory_order_acquire);
}

void LaneCrew::serve(int lane) {
    uint32_t seen = 0;
    for (;;) {
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_acquire)) return;
        work_(lane);
        done_.fetch_add(1, std::memory_order_acq_rel);
        done_.notify_one();
    }
}

}  // namespace platform::synth
