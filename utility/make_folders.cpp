#include "utility/make_folders.h"

#include <cerrno>
#include <string>

#include "utility/mac_path_to_posix.h"

namespace utility {

int32_t pathExistence(const char* path) {
    struct stat status;
    if (stat(path, &status) == 0) return 0;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return kNothingThere;
    // Never 0 and never the "nothing there" code, whatever errno holds.
    if (error <= 0 || -error == kNothingThere) return -EIO;
    return -error;
}

int32_t makeFolders(std::string_view path, MakeDirectory makeDirectory) {
    if (path.size() > kMaxPathBytes) return ENAMETOOLONG;
    const std::string folder(path);
    const int32_t existence = pathExistence(folder.c_str());
    if (existence != kNothingThere) return existence;

    std::size_t end = folder.size();
    while (end > 0 && folder[end - 1] == '/')
        --end;
    if (end == 0) return kNothingThere;
    const std::size_t slash = folder.rfind('/', end - 1);
    // No slash: nothing to look for a parent in. At 0: the parent would be the root.
    if (slash == std::string::npos || slash == 0) return kNothingThere;

    const int32_t parent = makeFolders(std::string_view(folder).substr(0, slash), makeDirectory);
    if (parent != 0) return parent;
    if (makeDirectory(folder.c_str(), 0777) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

}  // namespace utility
