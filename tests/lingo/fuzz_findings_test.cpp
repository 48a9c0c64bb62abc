// What the script runner's fuzzer found, run again: each script ends with status 0 or 1, with
// the sequencer linked in as the fuzzer has it.
//
// Most findings build a list inside itself, which reference counting keeps alive by design; the
// leak checker is told to ignore what the scripts allocate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/linked_xtra.h"
#include "lingo/script_runner.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(FuzzFindings, EveryFindingEndsWithAStatus) {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    // The engine lives for the process: this host is never destroyed.
    static auto* host = new host::Host;
    std::string error;
    ASSERT_NE(host->loadLinked(host::linkedEntryPoints(), &error), nullptr) << error;

    const std::filesystem::path folder =
        std::filesystem::path(QUILL_SOURCE_DIR) / "tests/fuzz/lingo-findings";
    std::vector<std::filesystem::path> findings;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        findings.push_back(entry.path());
    ASSERT_FALSE(findings.empty());
    for (const auto& path : findings) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream script;
        script << in.rdbuf();
        std::ostringstream out, err;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        int status = 0;
        {
            lingo::ScriptRunner runner(*host, out, err);
            runner.limitRun(20000, 5);
            status = runner.run(script.str());
        }
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        EXPECT_TRUE(status == 0 || status == 1) << path << ": " << status << "\n" << err.str();
    }
}

}  // namespace
