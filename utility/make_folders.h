// Creates a POSIX folder and every missing folder above it, parent first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace utility {

// The classic "file not found" code: nothing exists at the path.
inline constexpr int32_t kNothingThere = -43;

// The existence test: 0 when something (folder or file) exists at the path; kNothingThere when
// nothing does, which includes a path running through a file (ENOENT and ENOTDIR), so that mkdir
// then reports why the folder cannot be made; for any other failure of stat (a folder on the way
// that cannot be searched, a link loop, an over-long name) minus its errno, -13 for EACCES.
int32_t pathExistence(const char* path);

using MakeDirectory = int (*)(const char* path, mode_t mode);

// Results: 0 when the folder (or a file of that name) exists or was made; kNothingThere when a
// folder directly below the root would have to be made or no parent can be found in the path;
// a negative code of pathExistence; a positive errno of a failed mkdir; ENAMETOOLONG for a path
// longer than kMaxPathBytes, before anything is made. Folders are made with mode 0777 (the
// umask applies). makeDirectory is mkdir; tests pass one that records its calls.
int32_t makeFolders(std::string_view path, MakeDirectory makeDirectory = ::mkdir);

}  // namespace utility
