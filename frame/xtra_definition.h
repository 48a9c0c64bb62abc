// What differs between the two Xtras that share this frame: data and a few hooks. Each bundle
// hands its definition to the frame once; the entry points, the class table, the interface
// objects and Register are the frame's.
//
// How to define an Xtra on this frame (sequencer/sequencer_definition.cpp is a full example):
//   1. Name its two interface object classes after the Xtra, deriving from the frame's:
//        class CVantorUTScript_IMoaMmXScript final : public frame::ScriptObject {
//            using ScriptObject::ScriptObject;
//        };
//        class CVantorUTRegister_IMoaRegister final : public frame::RegisterObject {
//            using RegisterObject::RegisterObject;
//        };
//      They add no fields: the frame's classes hold the table, the instance and the count.
//   2. Give their factories to the definition (frame/interface_object.h):
//        &frame::createInterfaceObject<CVantorUTScript_IMoaMmXScript>, and the same for the
//        registration class. Left null, the frame's own unnamed classes serve.
//   3. Fill the rest: two class ids of its own, the method table pieces, the instance record's
//      size, create/destroy (call frame::acquireInstanceServices / releaseInstanceServices), the
//      beforeCall hook and the handlers indexed by selector.
//   4. Define the entry points with it, in the same file: QUILL_XTRA_ENTRY_POINTS(kDefinition)
//      (frame/entry_points.h). That file is compiled into the bundle itself, not a library.
#pragma once

#include <cstdint>

#include "frame/host_services.h"

namespace frame {

struct InstanceRecord;

// A handler gets the instance and the call, stores its Lingo result (if any) in the call's result
// value and returns a host result code that Call hands back unchanged.
using MethodHandler = moa::HostResult (*)(InstanceRecord& instance, moa::CallRecord& call);

// Makes an interface object for an instance record; out receives it (one reference) or null.
using InterfaceFactory = moa::HostResult (*)(void* instance, void** out);

struct XtraDefinition {
    moa::ClassId registerClassId;
    moa::ClassId scriptClassId;
    // The method table text as registered: the pieces are joined in order (one piece for an
    // Xtra whose table is registered whole). The pieces and the handlers below come from one
    // frame::MethodTable (frame/method_table.h).
    const char* const* methodTablePieces;
    int32_t methodTablePieceCount;
    uint32_t scriptInstanceSize;  // the instance record, host header included
    moa::HostResult (*createInstance)(void* instance);
    void (*destroyInstance)(void* instance);
    // Runs before the selector is looked up on every Call (the engine start, the lock creation).
    void (*beforeCall)(InstanceRecord& instance, int32_t selector);
    const MethodHandler* handlers;  // indexed by selector
    int32_t handlerCount;
    // The factories of the Xtra's own named interface object classes (see above).
    InterfaceFactory createScriptObject = nullptr;
    InterfaceFactory createRegisterObject = nullptr;
};

// The bundle's definition, registered while the bundle loads; it outlives every call. A bundle
// has one: a second registration is ignored.
void registerXtra(const XtraDefinition& definition);
const XtraDefinition& xtraDefinition();

}  // namespace frame
