// The bodies of the six entry points; QUILL_XTRA_ENTRY_POINTS defines the exported functions.
#include "frame/entry_points.h"

#include <cstring>

#include "frame/class_table.h"
#include "frame/host_services.h"
#include "frame/interface_object.h"

namespace frame::entry {

namespace {

// Stored for the host; nothing in the bundle reads it.
void* bundleFileRef = nullptr;

}  // namespace

moa::HostResult getClassInfo(moa::HostAllocator* allocator, moa::ClassInfoEntry** out) {
    if (out == nullptr) return moa::kErrBadArgument;
    *out = nullptr;
    if (allocator == nullptr) return moa::kErrNoMemory;
    const frame::ClassTable& table = frame::classTable();
    uint32_t count = 0;
    for (const frame::ClassEntry& cls : table)
        count += 1 + static_cast<uint32_t>(cls.interfaces.size());
    auto* entries = static_cast<moa::ClassInfoEntry*>(
        allocator->HostAlloc((count + 1) * sizeof(moa::ClassInfoEntry)));
    if (entries == nullptr) return moa::kErrNoMemory;
    moa::ClassInfoEntry* next = entries;
    for (const frame::ClassEntry& cls : table) {
        next->classId = cls.classId;
        next->classVersion = moa::kClassVersion;
        next->interfaceId = moa::kIidClassEntryMarker;
        next->interfaceVersion = 1;
        ++next;
        for (const frame::InterfaceEntry& interface : cls.interfaces) {
            next->classId = cls.classId;
            next->classVersion = moa::kClassVersion;
            next->interfaceId = interface.interfaceId;
            next->interfaceVersion = moa::kClassVersion;
            ++next;
        }
    }
    // The terminator's versions are not written.
    std::memset(&next->classId, 0, sizeof next->classId);
    std::memset(&next->interfaceId, 0, sizeof next->interfaceId);
    *out = entries;
    return moa::kOk;
}

moa::HostResult getClassForm(const moa::ClassId* cls, uint32_t* instanceSize,
                             moa::CreateInstanceFunction* create,
                             moa::DestroyInstanceFunction* destroy) {
    const frame::ClassEntry* entry = cls != nullptr ? frame::findClass(*cls) : nullptr;
    if (entry == nullptr) return moa::kErrNoClass;
    if (instanceSize != nullptr) *instanceSize = entry->instanceSize;
    if (create != nullptr) *create = entry->create;
    if (destroy != nullptr) *destroy = entry->destroy;
    return moa::kOk;
}

moa::HostResult getInterface(void* instance, const moa::ClassId* cls, const moa::InterfaceId* iid,
                             void** out) {
    const frame::ClassEntry* entry = cls != nullptr ? frame::findClass(*cls) : nullptr;
    if (entry == nullptr || iid == nullptr) return moa::kErrNoInterface;
    for (const frame::InterfaceEntry& interface : entry->interfaces)
        if (interface.interfaceId == *iid) return interface.factory(instance, out);
    return moa::kErrNoInterface;
}

moa::HostResult getClassObject(const moa::ClassId*, const moa::InterfaceId*, void**) {
    return moa::kErrNoClass;
}

moa::HostResult canUnloadNow() {
    return frame::objectCount().load() == 0 ? moa::kOk : moa::kErrObjectsAlive;
}

void* setFileRef(void* fileRef) {
    bundleFileRef = fileRef;
    return bundleFileRef;
}

}  // namespace frame::entry
