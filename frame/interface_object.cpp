#include <new>

#include "frame/interface_object.h"

namespace frame {

std::atomic<int32_t>& objectCount() {
    static std::atomic<int32_t> count{0};
    return count;
}

void* allocateInterfaceMemory(void* instance, uint32_t size) {
    moa::HostAllocator* allocator = static_cast<moa::HostHeader*>(instance)->allocator;
    if (allocator == nullptr) return nullptr;
    for (;;) {
        void* memory = allocator->HostAlloc(size);
        if (memory != nullptr) return memory;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) return nullptr;
        try {
            handler();
        } catch (const std::bad_alloc&) {
            return nullptr;  // the handler gave up
        }
    }
}

}  // namespace frame
