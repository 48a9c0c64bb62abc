// The interface objects through which the host holds the classes of an Xtra, and their one
// reference-counting rule.
//
// Fields, in order: the operation table, the instance record the object serves, an atomic count.
// An object with count n holds n + 1 references on its instance (frame/instance_references.h):
// two are taken when it is made, AddReference adds one, Release drops one, and the last Release
// also drops the second reference of the creation and frees the object. objectCount counts the
// live objects of both classes for DllCanUnloadNow.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "frame/host_services.h"
#include "frame/instance_references.h"

namespace frame {

// Live interface objects of every class of the bundle; the host may unload it at zero.
std::atomic<int32_t>& objectCount();

template <class Interface>
class InterfaceObject : public Interface {
  public:
    using InterfaceType = Interface;

    explicit InterfaceObject(void* instance) : instance_(static_cast<moa::HostHeader*>(instance)) {}

    // The instance has no interfaces of its own to add: its answer is the host's.
    moa::HostResult AcquireInterface(const moa::InterfaceId& iid, void** out) override {
        if (out == nullptr) return moa::kErrBadArgument;
        *out = nullptr;
        if (instance_->callback == nullptr) return moa::kErrNoInterface;
        return instance_->callback->AcquireInterface(iid, out);
    }

    uint32_t AddReference() override {
        addInstanceReferences(instance_, 1);  // the entry exists while this object lives
        return static_cast<uint32_t>(count_.fetch_add(1) + 1);
    }

    uint32_t Release() override {
        moa::HostHeader* const instance = instance_;  // this may be gone below
        const int32_t remaining = count_.fetch_sub(1) - 1;
        if (remaining == 0) {
            moa::HostAllocator* const allocator = instance->allocator;
            this->InterfaceObject::~InterfaceObject();
            allocator->HostFree(this);
            objectCount().fetch_sub(1);
            releaseInstanceReference(instance);
        }
        releaseInstanceReference(instance);
        return static_cast<uint32_t>(remaining);
    }

  protected:
    ~InterfaceObject() = default;

    moa::HostHeader* instanceHeader() const { return instance_; }

  private:
    moa::HostHeader* instance_;
    std::atomic<int32_t> count_{1};
};

// Memory for an interface object from the instance's HostAllocator; while it fails and the
// process has an allocation-failure handler, that handler runs and the allocation is retried.
// Null when there is none.
void* allocateInterfaceMemory(void* instance, uint32_t size);

// The interface factory of one class: Object derives from InterfaceObject<some interface>.
template <class Object>
moa::HostResult createInterfaceObject(void* instance, void** out) {
    // Release frees the object through its base, so the named classes must add nothing to destroy.
    static_assert(std::is_trivially_destructible_v<Object>);
    if (out == nullptr) return moa::kErrBadArgument;
    *out = nullptr;
    if (instance == nullptr) return moa::kErrBadArgument;
    // A failed allocation hands out no object; the code is the one used for every failed
    // allocation of the entry points.
    void* memory = allocateInterfaceMemory(instance, sizeof(Object));
    if (memory == nullptr) return moa::kErrNoMemory;
    if (!addInstanceReferences(instance, 2)) {
        static_cast<moa::HostHeader*>(instance)->allocator->HostFree(memory);
        return moa::kErrNoMemory;
    }
    auto* object = new (memory) Object(instance);
    objectCount().fetch_add(1);
    *out = static_cast<typename Object::InterfaceType*>(object);
    return moa::kOk;
}

}  // namespace frame
