#include "lingo/stack_room.h"

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace lingo {

namespace {

// The low end of this thread's stack, read once per thread; 0 when unknown.
uintptr_t stackLowEnd() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    const int read = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return read == 0 ? reinterpret_cast<uintptr_t>(low) : 0;
}

}  // namespace

size_t stackRoom() {
    thread_local const uintptr_t low = stackLowEnd();
    // The frame's own address: a sanitizer may keep locals elsewhere.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (low == 0 || here <= low) return low == 0 ? std::numeric_limits<size_t>::max() : 0;
    return here - low;
}

}  // namespace lingo
