#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string sharedMidi(const std::string& file) {
    return std::string(QUILL_SHARED_MIDI_DIR) + "/" + file;
}

std::string fixture(const std::string& file) {
    return std::string(QUILL_SOURCE_DIR) + "/tests/fixtures/" + file;
}

bool sharedMidiAvailable() {
    struct stat st {};
    return stat(QUILL_SHARED_MIDI_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ShellRun runShell(const std::string& command) {
    const std::string base = ::testing::TempDir() + "quill_shell_" + std::to_string(getpid());
    const int raw =
        std::system(("(" + command + ") > " + base + ".out 2> " + base + ".err").c_str());
    ShellRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(base + ".out"),
                 readFile(base + ".err")};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

host::Value lingo(const std::string& literal) {
    std::string error;
    auto value = host::Value::parse(literal, &error);
    EXPECT_TRUE(value.has_value()) << literal << ": " << error;
    return value ? *value : host::Value();
}

}  // namespace testing_support
