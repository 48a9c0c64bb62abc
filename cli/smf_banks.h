// The bank selects that a MIDI file sets per track. The sequencer keeps them as track
// properties that no method reads back, so `quill info` takes them from the file itself, counting
// tracks the way the loader makes them (a chunk without channel messages makes no track).
#pragma once

#include <string>
#include <vector>

namespace cli {

// "msb:lsb" for each track that has both before its program change, "-" otherwise; empty when
// the file cannot be read.
std::vector<std::string> scanBankSelects(const std::string& path);

}  // namespace cli
