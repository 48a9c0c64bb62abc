// The work of vnutCreateMacFolder: a colon path to a POSIX path, then every missing folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "utility/mac_path_to_posix.h"
#include "utility/make_folders.h"

namespace utility {

// 0 and nothing made when the text holds no colon, whatever its length; ENAMETOOLONG and
// nothing made when macPathToPosix refuses the path; else the result of makeFolders.
int32_t createMacFolder(std::string_view colonPath, const char* volumesFolder = kVolumesFolder,
                        MakeDirectory makeDirectory = ::mkdir);

}  // namespace utility
