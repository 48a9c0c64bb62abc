#include "utility/create_mac_folder.h"

#include <cerrno>

namespace utility {

int32_t createMacFolder(std::string_view colonPath, const char* volumesFolder,
                        MakeDirectory makeDirectory) {
    const PosixPath posix = macPathToPosix(colonPath, volumesFolder);
    switch (posix.status) {
        case PosixPath::Status::noColon:
            return 0;
        case PosixPath::Status::tooLong:
            return ENAMETOOLONG;
        case PosixPath::Status::converted:
            break;
    }
    return makeFolders(posix.text, makeDirectory);
}

}  // namespace utility
