#include "utility/mac_path_to_posix.h"

#include <dirent.h>

namespace utility {

namespace {
constexpr std::string_view kUsersPrefix = "/Users/";
}  // namespace

bool volumesFolderHasEntry(const char* volumesFolder, std::string_view name) {
    DIR* folder = opendir(volumesFolder);
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        if (std::string_view(entry->d_name) == name) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

PosixPath macPathToPosix(std::string_view colonPath, const char* volumesFolder) {
    PosixPath result;
    const std::size_t colon = colonPath.find(':');
    if (colon == std::string_view::npos) return result;

    const std::string_view firstComponent = colonPath.substr(0, colon);
    const std::string_view rest = colonPath.substr(colon + 1);
    result.status = PosixPath::Status::tooLong;
    if (firstComponent.size() > kMaxPathBytes) return result;

    const bool isVolume = volumesFolderHasEntry(volumesFolder, firstComponent);
    const std::size_t prefixSize = isVolume ? 1 : kUsersPrefix.size() + firstComponent.size() + 1;
    // The length is known before anything is built, so over-long input costs no allocation.
    // The prefix ends with a slash, so the output ends with one when rest is empty or ends
    // with a colon.
    const bool endsWithSlash = rest.empty() || rest.back() == ':';
    std::size_t size = prefixSize + rest.size();
    // One trailing slash goes, except the one that is the whole path: a volume's own root.
    const bool dropSlash = endsWithSlash && size > 1;
    if (dropSlash) --size;
    if (size > kMaxPathBytes) return result;

    std::string& out = result.text;
    out.reserve(size + 1);
    if (isVolume) {
        out.assign(1, '/');
    } else {
        out = kUsersPrefix;
        out.append(firstComponent);
        out.push_back('/');
    }
    for (const char c : rest)
        out.push_back(c == ':' ? '/' : c);
    if (dropSlash) out.pop_back();
    result.status = PosixPath::Status::converted;
    return result;
}

}  // namespace utility
