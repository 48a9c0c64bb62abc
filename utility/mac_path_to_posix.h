// Classic colon-separated Mac paths to POSIX paths.
//
// The first component names a volume when the volumes folder has an entry of exactly that name
// (the volume is then the root: Disk:Users:ann: is /Users/ann); otherwise it names a user below
// /Users (ann:Songs: is /Users/ann/Songs). Every further colon becomes a slash, nothing else is
// interpreted, and one trailing slash is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utility {

// The longest POSIX path or first component accepted: the buffers of the original Mac code were
// 1024 bytes with the zero byte, and longer input is refused rather than cut.
inline constexpr std::size_t kMaxPathBytes = 1023;

inline constexpr const char* kVolumesFolder = "/Volumes";

struct PosixPath {
    enum class Status {
        converted,  // text holds the POSIX path
        noColon,    // the input names no folder
        tooLong,    // the POSIX form or the first component would pass kMaxPathBytes
    };
    Status status = Status::noColon;
    std::string text;
};

// volumesFolder is read for the volume lookup; when it cannot be read, no name matches. Tests give
// a temporary folder in place of /Volumes.
PosixPath macPathToPosix(std::string_view colonPath, const char* volumesFolder = kVolumesFolder);

// True when the folder has an entry whose name is exactly name ("." and ".." included).
bool volumesFolderHasEntry(const char* volumesFolder, std::string_view name);

}  // namespace utility
