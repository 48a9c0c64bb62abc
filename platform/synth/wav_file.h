// The synthesizer's WAV files: 16-bit stereo PCM. The header reserves a chunk (JUNK, which every
// reader skips) where RF64's 64-bit lengths go: a file that stays within the 4 GiB a plain WAV
// file can describe is a plain WAV file, and one that grows past it is rewritten as RF64 when it
// is closed, so that no length in the header ever wraps. Only a regular file, or a new name, is
// opened; every write is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::synth {

class WavFile {
  public:
    // plainLimit: the most bytes after the RIFF size field that a plain file may hold (a
    // smaller one lets a test reach RF64 with a small file).
    explicit WavFile(uint64_t plainLimit = UINT32_MAX) : plainLimit_(plainLimit) {}
    ~WavFile();  // closes without the header's lengths written: an unfinished file
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Creates or truncates path; false with the reason in *error.
    bool open(const std::string& path, int32_t sampleRate, std::string* error);
    bool isOpen() const { return fd_ >= 0; }
    // Interleaved stereo frames in -1..1 (beyond it clipped); false once a write failed.
    bool writeFrames(const float* interleaved, int32_t frames);
    // Writes the header's lengths and closes; false when any write failed or the close did.
    bool close();

    uint64_t frames() const { return frames_; }
    // The first failed write's reason, or "".
    const std::string& failure() const { return failure_; }

  private:
    bool writeAll(const void* data, size_t size, uint64_t offset);

    uint64_t plainLimit_;
    int fd_ = -1;
    uint64_t frames_ = 0;
    bool failed_ = false;
    std::string failure_;
    std::vector<int16_t> samples_;
};

}  // namespace platform::synth
