#include <new>

#include "host/service_set.h"

namespace host {

const moa::InterfaceId& CallbackService::ownInterface() const {
    return moa::kIidUnknown;
}

// Every host service is to be had through the callback; the movie context also directly.
void* CallbackService::answerInterface(const moa::InterfaceId& iid) {
    if (iid == moa::kIidUnknown) return static_cast<moa::HostCallback*>(this);
    if (iid == moa::kIidValueService) return static_cast<moa::ValueService*>(&services_.values);
    if (iid == moa::kIidListService) return static_cast<moa::ListService*>(&services_.lists);
    if (iid == moa::kIidHostAppInfo) return static_cast<moa::HostAppInfo*>(&services_.appInfo);
    if (iid == moa::kIidHostSettings) return static_cast<moa::HostSettings*>(&services_.settings);
    if (iid == moa::kIidHostPlayer) return static_cast<moa::HostPlayer*>(&services_.player);
    if (iid == moa::kIidMovieContext) return static_cast<moa::MovieContext*>(&services_.movie);
    return nullptr;
}

// A file asked for through the callback is a new file object, as from CreateHostObject.
moa::HostResult CallbackService::AcquireInterface(const moa::InterfaceId& iid, void** out) {
    if (iid == moa::kIidHostFile) return CreateHostObject(moa::kClsidHostFile, iid, out);
    return Counted::AcquireInterface(iid, out);
}

moa::HostResult CallbackService::CreateHostObject(const moa::ClassId& cls,
                                                  const moa::InterfaceId& iid, void** out) {
    if (out == nullptr) return moa::kErrBadArgument;
    *out = nullptr;
    if (!(cls == moa::kClsidHostFile)) return moa::kErrNoClass;
    if (!(iid == moa::kIidHostFile) && !(iid == moa::kIidUnknown)) return moa::kErrNoInterface;
    try {
        *out = static_cast<moa::HostFile*>(new HostFileObject);
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

}  // namespace host
