// A host's list service for tests: it fails every append and store once a number of them went
// through, as a host out of memory does, and passes everything else on.
#pragma once

#include <cstdint>

#include "frame/host_services.h"

namespace testing_support {

class ListsRunningOut : public moa::ListService {
  public:
    ListsRunningOut(moa::ListService* lists, int32_t stores) : lists_(lists), stores_(stores) {}
    moa::HostResult AcquireInterface(const moa::InterfaceId& iid, void** out) override {
        return lists_->AcquireInterface(iid, out);
    }
    uint32_t AddReference() override { return 1; }
    uint32_t Release() override { return 1; }
    moa::HostResult NewList(moa::LingoValue* out) override { return lists_->NewList(out); }
    moa::HostResult NewPropList(moa::LingoValue* out) override { return lists_->NewPropList(out); }
    int32_t ListCount(const moa::LingoValue* list) override { return lists_->ListCount(list); }
    moa::HostResult ListGetAt(const moa::LingoValue* list, int32_t index,
                              moa::LingoValue* out) override {
        return lists_->ListGetAt(list, index, out);
    }
    moa::HostResult ListSetAt(moa::LingoValue* list, int32_t index,
                              const moa::LingoValue* value) override {
        return store() ? lists_->ListSetAt(list, index, value) : moa::kErrNoMemory;
    }
    moa::HostResult ListAppend(moa::LingoValue* list, const moa::LingoValue* value) override {
        return store() ? lists_->ListAppend(list, value) : moa::kErrNoMemory;
    }
    moa::HostResult PropListAdd(moa::LingoValue* list, const moa::LingoValue* property,
                                const moa::LingoValue* value) override {
        return lists_->PropListAdd(list, property, value);
    }
    moa::HostResult PropListSet(moa::LingoValue* list, const moa::LingoValue* property,
                                const moa::LingoValue* value) override {
        return lists_->PropListSet(list, property, value);
    }
    moa::HostResult PropListGet(const moa::LingoValue* list, const moa::LingoValue* property,
                                moa::LingoValue* out) override {
        return lists_->PropListGet(list, property, out);
    }

  private:
    bool store() { return stores_-- > 0; }
    moa::ListService* lists_;
    int32_t stores_;
};

}  // namespace testing_support
