#include "frame/instance_references.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace frame {
namespace {

// AddReference and Release may come from any thread.
struct References {
    std::mutex mutex;
    std::unordered_map<const void*, int32_t> counts;
};

References& references() {
    static References* table = new References;  // outlives every static destructor
    return *table;
}

}  // namespace

bool addInstanceReferences(const void* instance, int32_t count) {
    References& table = references();
    std::lock_guard<std::mutex> lock(table.mutex);
    try {
        table.counts[instance] += count;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void releaseInstanceReference(const void* instance) {
    References& table = references();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.counts.find(instance);
    if (found == table.counts.end()) return;
    if (--found->second <= 0) table.counts.erase(found);
}

int32_t instanceReferenceCount(const void* instance) {
    References& table = references();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.counts.find(instance);
    return found == table.counts.end() ? 0 : found->second;
}

}  // namespace frame
