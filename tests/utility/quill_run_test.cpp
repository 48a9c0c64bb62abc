// The utility Xtra from a Lingo script run by the quill program, as a person would use it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QuillRun, MakesTheUtilityObjectAndCallsItsGlobalMethods) {
    const std::string base = ::testing::TempDir() + "quill_utility_" + std::to_string(getpid());
    std::ofstream(base + ".ls") << "util = new(xtra \"VantorUtility\")\n"
                                   "put util\n"
                                   "put vnutByteToString(81) & vnutByteToString(117) & "
                                   "vnutByteToString(105) & vnutByteToString(108) & "
                                   "vnutByteToString(321)\n"
                                   "put vnutByteToString(256)\n"
                                   "put vnutCreateMacFolder(\"no colon here\")\n"
                                   "put vnutCreateMacFolder(42)\n";
    const std::string command = "QUILL_MIDI=virtual QUILL_AUDIO=null " +
                                std::string(QUILL_BIN_DIR) +
                                "/quill --xtras " QUILL_XTRAS_DIR " run " + base + ".ls > " + base +
                                ".out 2> " + base + ".err";
    const int raw = std::system(command.c_str());
    const std::string out = readFile(base + ".out");
    const std::string err = readFile(base + ".err");
    for (const char* suffix : {".ls", ".out", ".err"})
        std::remove((base + suffix).c_str());

    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << err;
    EXPECT_TRUE(std::regex_match(out, std::regex("<Xtra child \"VantorUtility\" [0-9]+ [0-9a-f]+>\n"
                                                 "\"QuilA\"\n\"\"\n0\n-2147221498\n")))
        << out << err;
    // A method's nonzero code is reported with its line.
    EXPECT_NE(err.find("quill: " + base +
                       ".ls: 6: vnutCreateMacFolder returned -2147221498 (bad type)\n"),
              std::string::npos)
        << err;
}

}  // namespace
