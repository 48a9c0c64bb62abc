// libFuzzer target for the script runner: each input is a script, run to its end by a fresh
// runner in one in-process host with the sequencer's Xtra loaded, the way `quill run` runs it.
// Any crash, sanitizer report, hang or runaway allocation is a finding; a script's own errors
// are not.
//
// One host serves the whole run: destroying the Xtra's own instance would end the process. The
// runner is bounded in steps and in the length of a wait, so a slow script ends early; what the
// statements mean is unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/linked_xtra.h"
#include "lingo/script_runner.h"
#include "tests/support/fuzz_song.h"

namespace {

// Output that goes nowhere: printing is exercised, the text is not kept.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

host::Host* sharedHost = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    testing_support::setFuzzEngineEnvironment();
    // Files a script writes land in the run's scratch folder.
    if (const char* scratch = std::getenv("QUILL_FUZZ_SCRATCH"))
        if (chdir(scratch) != 0) std::perror("chdir");
    sharedHost = new host::Host;  // never deleted: see the top of the file
    std::string error;
    if (sharedHost->loadLinked(host::linkedEntryPoints(), &error) == nullptr) {
        std::fprintf(stderr, "loading the sequencer: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NullBuffer nothing;
    std::ostream out(&nothing);
    std::ostream err(&nothing);
    lingo::ScriptRunner runner(*sharedHost, out, err);
    runner.limitRun(20000, 5);
    const int status = runner.run(std::string_view(reinterpret_cast<const char*>(data), size));
    if (status != 0 && status != 1) {
        std::fprintf(stderr, "the runner answered %d\n", status);
        std::abort();
    }
    return 0;
}
