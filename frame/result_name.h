// The names of the host result codes, for messages that show a code to a person:
// "qxGetTrackChannel returned -2147221503 (bad argument)".
#pragma once

#include <string_view>

#include "frame/host_services.h"

namespace frame {

// Empty for a code that is not one of the host's (a method's own codes, such as the utility's
// file system errors).
constexpr std::string_view resultName(moa::HostResult code) {
    switch (code) {
        case moa::kOk:
            return "ok";
        case moa::kErrBadArgument:
            return "bad argument";
        case moa::kErrNoMemory:
            return "no memory";
        case moa::kErrObjectsAlive:
            return "objects still alive";
        case moa::kErrNoInterface:
            return "no interface";
        case moa::kErrNoClass:
            return "no class";
        case moa::kErrBadType:
            return "bad type";
        case moa::kErrIndexRange:
            return "index out of range";
        case moa::kErrFile:
            return "file error";
        case moa::kErrEndOfFile:
            return "end of file";
        case moa::kErrVersionTooOld:
            return "version too old";
        default:
            return {};
    }
}

}  // namespace frame
