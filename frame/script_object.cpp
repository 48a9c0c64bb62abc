#include "frame/script_object.h"

#include "frame/xtra_definition.h"

namespace frame {

moa::HostResult ScriptObject::Call(moa::CallRecord* call) {
    if (call == nullptr) return moa::kErrBadArgument;
    const XtraDefinition& definition = xtraDefinition();
    // What the hook starts may fail; the call goes on to its handler in any case.
    if (definition.beforeCall != nullptr) {
        try {
            definition.beforeCall(instance(), call->selector);
        } catch (...) {
        }
    }
    // Nothing may unwind into the host. What a handler can throw is a resource running out
    // (memory, a thread), so that is what it reports.
    try {
        const int32_t selector = call->selector;
        if (selector < 0 || selector >= definition.handlerCount) return moa::kOk;
        const MethodHandler handler = definition.handlers[selector];
        if (handler == nullptr) return moa::kOk;
        return handler(instance(), *call);
    } catch (...) {
        return moa::kErrNoMemory;
    }
}

}  // namespace frame
