// The message window's history between sessions: one line an entry (the lines of a block joined
// by CR, which typing cannot put in a line), in
// $XDG_STATE_HOME/quill/history (else ~/.local/state/quill/history); QUILL_HISTORY names another
// file, and an empty QUILL_HISTORY keeps no history.
//
// The history is only ever a regular file: a symbolic link is followed to its file, which is
// replaced in place by the commands' write rule (cli/output_file.h), the link kept; a device, a
// FIFO or a folder is left alone and the session keeps no history. Reading never blocks. Each
// window adds its own new entries to what the file holds when it ends, under a lock on the file's
// folder, so that windows ending at once lose none of each other's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quill {

// The most entries the file keeps (a window recalls the last thousand).
inline constexpr size_t kKeptHistoryEntries = 10000;

// The file, or empty when no history is kept.
std::string historyPath();

// Why path cannot hold the history ("not a regular file", "is a directory", ...), or "" when it
// can: a regular file, a link to one, or a name where none is yet.
std::string historyProblem(const std::string& path);

// The entries of the file, oldest first; none when it is not a regular file or cannot be read.
std::vector<std::string> loadHistory(const std::string& path);

// Adds the entries to those the file holds now (an entry equal to the one before it is not
// repeated), keeps the last `keep`, and writes the file readable by its owner only, beside it
// and renamed into place when whole; the folders are made as needed. An empty string on
// success, else what failed.
std::string appendHistory(const std::string& path, const std::vector<std::string>& added,
                          size_t keep = kKeptHistoryEntries);

}  // namespace quill
