// Reading a Standard MIDI File's bytes for the command's own looks at a file: the header, the
// track chunks in order and, within one, the events with their delta times. A chunk of another
// type whose name is four printable characters is skipped, as the loader skips it; any other
// type ends the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct SmfChunk {
    size_t begin = 0;  // the chunk's first event byte
    size_t end = 0;    // past its last (the file's end when the length runs past it)
};

// The bytes of a regular file as far as the header and the track chunks reach; the chunks of
// other types that are skipped are left out. False when it cannot be read.
bool readFileBytes(const std::string& path, std::vector<uint8_t>* bytes);
// The track chunks after an MThd header; empty when there is no header.
std::vector<SmfChunk> trackChunks(const std::vector<uint8_t>& bytes);

struct SmfEvent {
    uint32_t delta = 0;
    int status = 0;  // 0x80-0xEF a channel message, 0xF0/0xF7 system exclusive, 0xFF meta
    int metaType = -1;
    size_t dataBegin = 0;  // the data bytes (after the status, or the meta's or sysex's length)
    size_t dataEnd = 0;
};

// The events of one chunk, running status resolved; stops where a byte cannot be read as the
// loader stops. The running status carries over from the chunk before when it is given.
class ChunkEvents {
  public:
    ChunkEvents(const std::vector<uint8_t>& bytes, const SmfChunk& chunk, int running = 0)
        : bytes_(bytes), at_(chunk.begin), end_(chunk.end), running_(running) {}
    bool next(SmfEvent* event);
    int runningStatus() const { return running_; }

  private:
    int byte() { return at_ < end_ ? bytes_[at_++] : -1; }
    uint32_t varLen();
    const std::vector<uint8_t>& bytes_;
    size_t at_;
    size_t end_;
    int running_;
};

}  // namespace cli
