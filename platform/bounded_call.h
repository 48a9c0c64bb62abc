// A call that may never return (a library waiting on a peer that stopped answering), made on a
// thread of its own and waited for at most a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

// True when call ended within bound. One that overran goes on running by itself, holding only
// what call took; false also when no thread could be had (the call is then not made).
inline bool callWithin(std::function<void()> call, std::chrono::milliseconds bound) {
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    try {
        std::thread([call = std::move(call), completion] {
            call();
            {
                std::lock_guard<std::mutex> guard(completion->mutex);
                completion->finished = true;
            }
            completion->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> guard(completion->mutex);
    return completion->done.wait_for(guard, bound, [&] { return completion->finished; });
}

}  // namespace platform
