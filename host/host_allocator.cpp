// HostAlloc hands out zeroed memory: instance records rely on fields that no one sets being 0.
#include <cstdlib>

#include "host/services.h"

namespace host {

const moa::InterfaceId& AllocatorService::ownInterface() const {
    return moa::kIidUnknown;
}

void* AllocatorService::HostAlloc(uint32_t size) {
    int pending = failuresPending_.load();
    while (pending > 0) {
        if (failuresPending_.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    void* memory = std::calloc(1, size == 0 ? 1 : size);
    if (memory != nullptr) outstanding_.fetch_add(1);
    return memory;
}

void AllocatorService::HostFree(void* pointer) {
    if (pointer == nullptr) return;
    outstanding_.fetch_sub(1);
    std::free(pointer);
}

}  // namespace host
