#include <sys/stat.h>

#include <new>

#include "host/services.h"

namespace host {

std::atomic<int>& liveFileObjects() {
    static std::atomic<int> live{0};
    return live;
}

HostFileObject::HostFileObject() {
    liveFileObjects().fetch_add(1);
}
HostFileObject::~HostFileObject() {
    liveFileObjects().fetch_sub(1);
}

const moa::InterfaceId& HostFileObject::ownInterface() const {
    return moa::kIidHostFile;
}

moa::HostResult HostFileObject::SetFilePath(const char* path) {
    if (path == nullptr) return moa::kErrBadArgument;
    path_ = path;
    return moa::kOk;
}

moa::HostResult HostFileObject::GetFileStream(int32_t bufferSize, moa::HostStream** out) {
    if (out == nullptr) return moa::kErrBadArgument;
    *out = nullptr;
    if (path_.empty()) return moa::kErrFile;
    try {
        *out = new HostStreamObject(path_, bufferSize);
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

// A folder is no file that a stream could read.
int32_t HostFileObject::FileExists() {
    struct stat st {};
    return !path_.empty() && stat(path_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace host
