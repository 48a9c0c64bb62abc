// What differs between the two Xtras that share this frame: data and a few hooks. Each bundle
// defines xtraDefinition() once; the entry points, the class table, the interface objects and
// Register are the frame's.
#pragma once

#include <cstdint>

#include "frame/host_services.h"

namespace frame {

struct ScriptInstance;

// A handler gets the instance and the call, stores its Lingo result (if any) in the call's result
// value and returns a host result code that Call hands back unchanged.
using MethodHandler = moa::HostResult (*)(ScriptInstance& instance, moa::CallRecord& call);

struct XtraDefinition {
    moa::ClassId registerClassId;
    moa::ClassId scriptClassId;
    // The method table text as registered: the pieces are joined in order (one piece for an
    // Xtra whose table is registered whole).
    const char* const* methodTablePieces;
    int32_t methodTablePieceCount;
    uint32_t scriptInstanceSize;  // the instance record, host header included
    moa::HostResult (*createInstance)(void* instance);
    void (*destroyInstance)(void* instance);
    // Runs before the selector is looked up on every Call (the engine start, the lock creation).
    void (*beforeCall)(ScriptInstance& instance, int32_t selector);
    const MethodHandler* handlers;  // indexed by selector
    int32_t handlerCount;
};

const XtraDefinition& xtraDefinition();

}  // namespace frame
