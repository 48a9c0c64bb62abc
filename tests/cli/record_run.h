// quill record (or monitor) run as a user runs it, in the background against the MIDI system the
// settings choose, and the file it wrote read back with the command's own chunk reader.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/smf_chunk_reader.h"

namespace testing_support {

struct Started {
    pid_t pid = -1;
    std::string out;
    std::string err;
};

// quill with arguments, in the background, against the test's JACK server unless settings
// ("NAME=VALUE ...", which win over the test's) say otherwise.
inline Started start(const std::string& arguments, const std::string& settings = "") {
    const std::string base = ::testing::TempDir() + "quill_record_" + std::to_string(getpid());
    Started started{-1, base + ".out", base + ".err"};
    // Nothing of an earlier run's output may be read as this one's.
    std::remove(started.out.c_str());
    std::remove(started.err.c_str());
    started.pid = fork();
    if (started.pid == 0) {
        const std::string command = "exec env QUILL_MIDI=jack QUILL_AUDIO=null " + settings + " " +
                                    std::string(QUILL_BIN_DIR) + "/quill --xtras " +
                                    QUILL_XTRAS_DIR + " " + arguments + " >" + started.out + " 2>" +
                                    started.err + " </dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return started;
}

inline int finish(const Started& started) {
    int status = 0;
    waitpid(started.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Recorded {
    int tracks = 0;
    std::vector<std::vector<uint8_t>> messages;  // of every track but the conductor, in order
    std::vector<int64_t> ticks;
};

inline Recorded readBack(const std::string& path) {
    Recorded recorded;
    std::vector<uint8_t> bytes;
    if (!cli::readFileBytes(path, &bytes)) return recorded;
    const std::vector<cli::SmfChunk> chunks = cli::trackChunks(bytes);
    recorded.tracks = static_cast<int>(chunks.size());
    for (size_t c = 1; c < chunks.size(); ++c) {
        cli::ChunkEvents events(bytes, chunks[c]);
        cli::SmfEvent event;
        int64_t tick = 0;
        while (events.next(&event)) {
            tick += event.delta;
            if (event.status == 0xFF) continue;
            std::vector<uint8_t> message{static_cast<uint8_t>(event.status)};
            message.insert(message.end(), bytes.begin() + static_cast<long>(event.dataBegin),
                           bytes.begin() + static_cast<long>(event.dataEnd));
            recorded.messages.push_back(message);
            recorded.ticks.push_back(tick);
        }
    }
    return recorded;
}

}  // namespace testing_support
