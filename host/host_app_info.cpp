#include <algorithm>
#include <cstring>

#include "host/services.h"

namespace host {

const moa::InterfaceId& AppInfoService::ownInterface() const {
    return moa::kIidHostAppInfo;
}

// A text longer than the buffer is cut to fit; the buffer always ends with a zero byte.
moa::HostResult AppInfoService::GetAppInfoText(int32_t which, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return moa::kErrBadArgument;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (which == moa::kAppInfoName)
            text = name_;
        else if (which == moa::kAppInfoVersion)
            text = version_;
        else
            return moa::kErrBadArgument;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return moa::kOk;
}

void AppInfoService::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void AppInfoService::setVersion(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}

}  // namespace host
