// A Standard MIDI File of the song as the sequencer plays it, for rendering the same music with
// another player: each chunk's channel messages on the chunk's first channel, no program change
// inside the music, and before everything at tick 0 the channel setup a play sends (for every
// chunk with channel messages, in order: its last program, or 0, and volume 127). So the
// reference renders the instruments the song model gives each track, not the file's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The rewritten file, or false with *error when bytes is no Standard MIDI File this can read.
bool playedSongFile(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out,
                    std::string* error);

}  // namespace bench
