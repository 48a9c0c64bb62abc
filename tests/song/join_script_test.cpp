// The quill program runs a script that builds two parts and joins them, and prints what Lingo
// would see.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ScriptRun {
    int status = -1;
    std::vector<std::string> lines;
};

ScriptRun runScript(const std::string& script) {
    char path[] = "/tmp/quill-join-script-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << script;
    const std::string command = "QUILL_MIDI=virtual QUILL_AUDIO=null QUILL_XTRAS='" +
                                std::string(QUILL_XTRAS_DIR) + "' '" + std::string(QUILL_BIN_DIR) +
                                "/quill' run '" + path + "'";
    ScriptRun run;
    if (FILE* out = popen(command.c_str(), "r")) {
        std::string line;
        for (int c = fgetc(out); c != EOF; c = fgetc(out)) {
            if (c == '\n') {
                run.lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        if (!line.empty()) run.lines.push_back(line);
        const int status = pclose(out);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    unlink(path);
    return run;
}

TEST(JoinScript, PrintsThePartIdsAndTheJoinedTrack) {
    const ScriptRun run = runScript(
        "song = new(xtra \"quillXtra\", 1)\n"
        "put qxCreatePart(song, 1, [1, 1, 1, 0], [[0, 144, 60, 100, 0], [480, 144, 62, 100, 0]])\n"
        "put qxCreatePart(song, 1, [0, 1, 1, 0], [[0, 144, 64, 100, 0], [2000, 144, 65, 100, 0]])\n"
        "qxJoinParts(song, 1, 2)\n"
        "put qxGetTrack(song, 1)\n");
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> expected = {
        "1", "2",
        "[[[0, 1, 1, 0], [[0, 144, 64, 100, 0], [1920, 144, 60, 100, 0], [2000, 144, 65, 100, 0], "
        "[2400, 144, 62, 100, 0]]]]"};
    EXPECT_EQ(run.lines, expected);
}

}  // namespace
