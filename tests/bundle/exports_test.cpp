// Each bundle exports the six entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> definedDynamicSymbols(const std::string& bundle) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + bundle + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(Exports, ExactlyTheSixEntryPoints) {
    if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
    const std::set<std::string> expected = {"DllGetClassInfo", "DllGetClassForm",
                                            "DllGetInterface", "DllGetClassObject",
                                            "DllCanUnloadNow", "ppcSetFileRef"};
    for (const char* bundle : {"quillXtra.so", "VantorUtility.so"}) {
        SCOPED_TRACE(bundle);
        EXPECT_EQ(definedDynamicSymbols(std::string(QUILL_XTRAS_DIR) + "/" + bundle), expected);
    }
}

}  // namespace
