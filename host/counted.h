// The one implementation of the interface reference-counting rule for the host's objects.
//
// Counted<Interface> starts with one reference (the creator's). Objects the host makes for a
// caller (files, streams) are deleted when the last reference goes; the services that the Host
// owns for its whole life pass kOwnedByHost and are only counted, so a test can check that every
// reference a plug-in took was given back (referenceCount() returns to 1).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/host_services.h"

namespace host {

enum class Lifetime { kDeleteOnLastRelease, kOwnedByHost };

template <class Interface>
class Counted : public Interface {
  public:
    explicit Counted(Lifetime lifetime = Lifetime::kDeleteOnLastRelease) : lifetime_(lifetime) {}
    virtual ~Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    uint32_t AddReference() override { return references_.fetch_add(1) + 1; }
    uint32_t Release() override {
        uint32_t left = references_.fetch_sub(1) - 1;
        if (left == 0 && lifetime_ == Lifetime::kDeleteOnLastRelease) delete this;
        return left;
    }
    // Answers the interface itself and IMoaUnknown; others through answerInterface.
    moa::HostResult AcquireInterface(const moa::InterfaceId& iid, void** out) override {
        if (out == nullptr) return moa::kErrBadArgument;
        *out = nullptr;
        void* found = answerInterface(iid);
        if (found == nullptr) return moa::kErrNoInterface;
        static_cast<moa::IMoaUnknown*>(found)->AddReference();
        *out = found;
        return moa::kOk;
    }
    uint32_t referenceCount() const { return references_.load(); }

  protected:
    // The interface object for iid, without a reference added; null when there is none.
    virtual void* answerInterface(const moa::InterfaceId& iid) {
        if (iid == ownInterface() || iid == moa::kIidUnknown)
            return static_cast<moa::IMoaUnknown*>(static_cast<Interface*>(this));
        return nullptr;
    }
    virtual const moa::InterfaceId& ownInterface() const = 0;

  private:
    std::atomic<uint32_t> references_{1};
    const Lifetime lifetime_;
};

}  // namespace host
