#include "platform/synth/wav_file.h"

#include <sys/stat.h>

namespace platform::synth {

SNDFILE* openWavForWriting(const std::string& path, int32_t sampleRate, std::string* error) {
    // A device or a pipe is never written as if it were the file (nor waited on).
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        *error = "cannot write " + path + ": not a regular file";
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = "cannot open " + path + " for writing: " + sf_strerror(nullptr);
        return nullptr;
    }
    // Closed under 4 GiB, the header is rewritten as a plain WAV file's, which every reader takes.
    if (sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) != SF_TRUE) {
        *error = "cannot write " + path + ": " + sf_strerror(file);
        sf_close(file);
        return nullptr;
    }
    return file;
}

}  // namespace platform::synth
