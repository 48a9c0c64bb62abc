// The six entry points through which the host drives a bundle, its only exported symbols.
//
// A bundle defines them once, in the file that holds its definition:
//     QUILL_XTRA_ENTRY_POINTS(kDefinition)
// hands the definition to the frame while the bundle loads (before the host can call anything)
// and defines the exported functions over the frame's bodies below. The frame itself names no
// bundle.
#pragma once

#include <cstdint>

#include "frame/host_services.h"
#include "frame/xtra_definition.h"

namespace frame::entry {

moa::HostResult getClassInfo(moa::HostAllocator* allocator, moa::ClassInfoEntry** out);
moa::HostResult getClassForm(const moa::ClassId* cls, uint32_t* instanceSize,
                             moa::CreateInstanceFunction* create,
                             moa::DestroyInstanceFunction* destroy);
moa::HostResult getInterface(void* instance, const moa::ClassId* cls, const moa::InterfaceId* iid,
                             void** out);
moa::HostResult getClassObject(const moa::ClassId* cls, const moa::InterfaceId* iid, void** out);
moa::HostResult canUnloadNow();
void* setFileRef(void* fileRef);

// Registers the definition when the object holding it is constructed.
struct Registration {
    explicit Registration(const XtraDefinition& definition) { registerXtra(definition); }
};

}  // namespace frame::entry

#define QUILL_EXPORT extern "C" __attribute__((visibility("default")))

// clang-format off
#define QUILL_XTRA_ENTRY_POINTS(definition)                                                      \
    namespace {                                                                                  \
    const ::frame::entry::Registration quillXtraRegistration{definition};                        \
    }                                                                                            \
    QUILL_EXPORT moa::HostResult DllGetClassInfo(moa::HostAllocator* allocator,                  \
                                                 moa::ClassInfoEntry** out) {                    \
        return ::frame::entry::getClassInfo(allocator, out);                                     \
    }                                                                                            \
    QUILL_EXPORT moa::HostResult DllGetClassForm(const moa::ClassId* cls, uint32_t* instanceSize, \
                                                 moa::CreateInstanceFunction* create,            \
                                                 moa::DestroyInstanceFunction* destroy) {        \
        return ::frame::entry::getClassForm(cls, instanceSize, create, destroy);                 \
    }                                                                                            \
    QUILL_EXPORT moa::HostResult DllGetInterface(void* instance, const moa::ClassId* cls,        \
                                                 const moa::InterfaceId* iid, void** out) {      \
        return ::frame::entry::getInterface(instance, cls, iid, out);                            \
    }                                                                                            \
    QUILL_EXPORT moa::HostResult DllGetClassObject(const moa::ClassId* cls,                      \
                                                   const moa::InterfaceId* iid, void** out) {    \
        return ::frame::entry::getClassObject(cls, iid, out);                                    \
    }                                                                                            \
    QUILL_EXPORT moa::HostResult DllCanUnloadNow() { return ::frame::entry::canUnloadNow(); }    \
    QUILL_EXPORT void* ppcSetFileRef(void* fileRef) { return ::frame::entry::setFileRef(fileRef); }
// clang-format on
