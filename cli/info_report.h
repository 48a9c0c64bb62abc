// What `quill info --lingo` prints of a loaded song: Lingo assignments that `quill run` reads
// back to the same values.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/song_summary.h"

namespace cli {

void printInfoLingo(std::ostream& out, host::Xtra& xtra, const host::Value& song,
                    const SongSummary& summary);

}  // namespace cli
