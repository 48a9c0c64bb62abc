// The message window's history between sessions: one line an entry, in
// $XDG_STATE_HOME/quill/history (else ~/.local/state/quill/history); QUILL_HISTORY names another
// file, and an empty QUILL_HISTORY keeps no history.
#pragma once

#include <string>
#include <vector>

namespace quill {

// The file, or empty when no history is kept.
std::string historyPath();

// The entries of the file, oldest first; none when it cannot be read.
std::vector<std::string> loadHistory(const std::string& path);

// Writes the last `keep` entries to a file beside path, readable by its owner only, and renames
// it into place when whole; the folders are made as needed. An empty string on success, else
// what failed.
std::string saveHistory(const std::string& path, const std::vector<std::string>& entries,
                        size_t keep = 1000);

}  // namespace quill
