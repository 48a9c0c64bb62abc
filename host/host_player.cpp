// The player calls the movie's handlers. A caller that did not enter the movie context gets it
// entered for the call, so a handler never runs beside script code.
#include <exception>
#include <optional>
#include <vector>

#include "host/handler_table.h"
#include "host/script_lock.h"
#include "host/services.h"

namespace host {

const moa::InterfaceId& PlayerService::ownInterface() const {
    return moa::kIidHostPlayer;
}

moa::HostResult PlayerService::GetActiveMovie(moa::IMoaUnknown** out) {
    if (out == nullptr) return moa::kErrBadArgument;
    movie_.AddReference();
    *out = &movie_;
    return moa::kOk;
}

moa::HostResult PlayerService::CallLingoHandler(moa::Symbol handler, int32_t argCount,
                                                const moa::LingoValue* args,
                                                moa::LingoValue* result) {
    if (result != nullptr) result->bits = 0;
    if (argCount < 0 || (argCount > 0 && args == nullptr)) return moa::kErrBadArgument;
    const char* name = symbolText(handler);
    if (name == nullptr) return moa::kErrBadArgument;
    std::optional<EnteredScriptLock> entered;
    if (!lock_.heldByThisThread()) {
        if (!movie_.enter()) return moa::kErrObjectsAlive;
        entered.emplace(lock_);
    }
    // Looked up under the lock: whoever removes a handler and then takes the lock knows that
    // no call of it is still running.
    std::optional<Host::Handler> found = handlers_.find(name);
    if (!found) return moa::kErrBadArgument;
    moa::HostResult code = moa::kOk;
    try {
        std::vector<Value> values;
        values.reserve(static_cast<size_t>(argCount));
        for (int32_t i = 0; i < argCount; ++i)
            values.push_back(Value::borrow(args[i]));
        Value answer = (*found)(values);
        if (result != nullptr) *result = answer.toAbi();
    } catch (...) {
        // A handler's failure is the handler's to report; nothing is thrown into the plug-in.
        code = moa::kErrBadArgument;
    }
    return code;
}

}  // namespace host
