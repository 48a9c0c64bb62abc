#include "utility/utility_methods.h"

#include <cstdint>

#include "frame/host_values.h"
#include "utility/create_mac_folder.h"
#include "utility/utility_lock.h"

namespace utility {

namespace {

// A missing argument reads as VOID, so the host's conversion decides what it gives.
const moa::LingoValue* argumentOrVoid(const CallRecord& call, int32_t n) {
    static const moa::LingoValue kVoid{0};
    const moa::LingoValue* value = frame::HostValues::arg(call, n);
    return value != nullptr ? value : &kVoid;
}

}  // namespace

HostResult utilityNew(InstanceRecord& instance, CallRecord& call) {
    instance.isXtraInstance = 0;
    return moa::kOk;
}

HostResult vnutCreateMacFolder(InstanceRecord& instance, CallRecord& call) {
    UtilityLock::Scope locked;
    const frame::HostValues lingo(instance);
    const moa::LingoValue* path = argumentOrVoid(call, 1);
    const char* text = nullptr;
    HostResult result = instance.values->BorrowText(path, &text);
    if (result == moa::kOk) result = createMacFolder(text != nullptr ? text : "");
    instance.values->ReturnText(path);
    lingo.setResultInt(call, result);
    return result;
}

HostResult vnutByteToString(InstanceRecord& instance, CallRecord& call) {
    UtilityLock::Scope locked;
    const frame::HostValues lingo(instance);
    int32_t number = 0;
    instance.values->ValueToInt(argumentOrVoid(call, 1), &number);
    const char text[2] = {static_cast<char>(static_cast<uint8_t>(number)), '\0'};
    lingo.setResult(call, lingo.newText(text));
    return moa::kOk;
}

}  // namespace utility
