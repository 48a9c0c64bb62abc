// --split-channels: a copy of a MIDI file in which every channel of a track chunk has a chunk of
// its own, so that the song model, which plays a chunk on one channel with one program, gives
// each channel its own track. The chunk's meta events (names, tempos, time signatures) and
// system exclusive messages stay with its first channel; the others get a name of their own. The
// copy is written by the command's one MIDI file writer (cli/smf_writer.h).
#pragma once

#include <string>

namespace cli {

// Writes the copy to a new temporary file, *copy its path (the caller removes it); *copy empty
// when the file has no track chunk to split; false with *error when the file cannot be read or
// the copy written.
bool writeChannelSplitCopy(const std::string& path, std::string* copy, std::string* error);

// The file a command loads: the path itself, or with split the copy, removed when this goes.
class SongFile {
  public:
    SongFile() = default;
    SongFile(const SongFile&) = delete;
    SongFile& operator=(const SongFile&) = delete;
    ~SongFile();
    bool open(const std::string& path, bool split, std::string* error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string copy_;
};

}  // namespace cli
