// What the fuzz targets that load MIDI files share: one host with the sequencer linked in and
// one song for the whole run, the input's file in a scratch folder, and a failure that aborts so
// that libFuzzer keeps the input. The host is never destroyed: destroying the Xtra's own instance
// would end the process, and a fresh song per input would only measure instance creation.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"
#include "host/xtra.h"

namespace testing_support {

struct FuzzSong {
    host::Host* host = nullptr;
    host::Xtra* sequencer = nullptr;
    host::Value song;
    std::string path;     // the input's file, rewritten for every input
    std::string missing;  // a path that never exists, to empty the song after each input
};

// "target: what" on the error stream, then abort.
[[noreturn]] inline void fuzzFailure(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The engine of a fuzz run: the in-process MIDI backend, no sound device, the test SoundFont.
inline void setFuzzEngineEnvironment() {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    setenv("QUILL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
}

// The fuzz script names a folder of its own, which it removes after the run; libFuzzer's worker
// processes end without running exit handlers, so they cannot clean up after themselves.
inline std::string fuzzScratchFolder() {
    const char* named = std::getenv("QUILL_FUZZ_SCRATCH");
    if (named != nullptr && *named != '\0') return named;
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

inline bool writeFuzzInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// Sets the environment, loads the sequencer and makes the song, its files named after stem and
// the process; any step that fails ends the run.
inline void openFuzzSong(FuzzSong* fuzz, const char* target, const std::string& stem) {
    setFuzzEngineEnvironment();
    const std::string named = fuzzScratchFolder() + "/" + stem + "-" + std::to_string(getpid());
    fuzz->path = named + ".mid";
    fuzz->missing = named + "-missing.mid";
    fuzz->host = new host::Host;
    std::string error;
    fuzz->sequencer = fuzz->host->loadLinked(host::linkedEntryPoints(), &error);
    if (fuzz->sequencer == nullptr) fuzzFailure(target, "loading the sequencer: " + error);
    host::CallResult made = fuzz->sequencer->newObject({host::Value::integer(0)});
    if (made.code != 0 || made.result.kind() != moa::kKindObject)
        fuzzFailure(target, "new answered " + std::to_string(made.code));
    fuzz->song = made.result;
}

// The division and the running status carry over from one load to the next; each input starts
// from the values of a fresh process, so that what it finds reproduces alone.
inline void resetReaderCarryOver() {
    engine::EngineLockGuard lock;
    engine::ownFileReader().fileDivision = 0;
    engine::ownFileReader().runningStatus = 0;
}

}  // namespace testing_support
