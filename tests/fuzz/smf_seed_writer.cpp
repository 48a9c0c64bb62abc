// Writes a few small MIDI files from the benchmark generator into a folder, as seeds for the
// reader's fuzzer: format 1 with a conductor chunk, running status, velocity-0 note-offs,
// controllers, and divisions other than the song's own.
#include <cstdio>
#include <string>

#include "bench/smf_generator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    struct Seed {
        const char* name;
        smfgen::Options options;
    };
    const Seed seeds[] = {
        {"generated-1-chunk.mid", {.events = 24, .noteChunks = 1}},
        {"generated-3-chunks-96.mid", {.events = 60, .noteChunks = 3, .division = 96, .seed = 2}},
        {"generated-17-chunks.mid", {.events = 170, .noteChunks = 17, .seed = 3}},
        {"generated-384-no-controllers.mid",
         {.events = 80, .noteChunks = 2, .division = 384, .seed = 4, .controllerEvery = 0}},
        {"generated-smpte.mid", {.events = 40, .noteChunks = 2, .division = 0xE728, .seed = 5}},
    };
    for (const Seed& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        if (!smfgen::writeFile(path, smfgen::generate(seed.options).bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
