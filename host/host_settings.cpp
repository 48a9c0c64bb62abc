#include <cstdint>
#include <cstring>

#include "host/services.h"

namespace host {

const moa::InterfaceId& SettingsService::ownInterface() const {
    return moa::kIidHostSettings;
}

moa::HostResult SettingsService::GetSetting(const char* name, char* buffer, int32_t size,
                                            int32_t* length) {
    if (name == nullptr || buffer == nullptr || length == nullptr || size < 0)
        return moa::kErrBadArgument;
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        if (lookup_) text = lookup_(name);
    }
    if (!text) return moa::kErrIndexRange;
    // A text past 2 GiB cannot be told: it is no setting.
    if (text->size() >= static_cast<size_t>(INT32_MAX)) return moa::kErrIndexRange;
    *length = static_cast<int32_t>(text->size());
    if (text->size() >= static_cast<size_t>(size)) return moa::kErrNoMemory;
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = '\0';
    return moa::kOk;
}

void SettingsService::setLookup(Lookup lookup) {
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
}

}  // namespace host
