#include "frame/instance_record.h"

namespace frame {

moa::HostResult acquireInstanceServices(InstanceRecord& instance) {
    moa::HostCallback* callback = instance.header.callback;
    if (callback == nullptr) return moa::kErrNoInterface;
    void* file = nullptr;
    void* values = nullptr;
    void* lists = nullptr;
    callback->CreateHostObject(moa::kClsidHostFile, moa::kIidHostFile, &file);
    callback->AcquireInterface(moa::kIidValueService, &values);
    callback->AcquireInterface(moa::kIidListService, &lists);
    instance.file = static_cast<moa::HostFile*>(file);
    instance.values = static_cast<moa::ValueService*>(values);
    instance.lists = static_cast<moa::ListService*>(lists);
    if (file == nullptr || values == nullptr || lists == nullptr) return moa::kErrNoInterface;
    return moa::kOk;
}

// The file stream belongs to the MIDI file reader, which closes it itself.
void releaseInstanceServices(InstanceRecord& instance) {
    if (instance.values != nullptr) instance.values->Release();
    instance.values = nullptr;
    if (instance.lists != nullptr) instance.lists->Release();
    instance.lists = nullptr;
    if (instance.file != nullptr) instance.file->Release();
    instance.file = nullptr;
}

}  // namespace frame
