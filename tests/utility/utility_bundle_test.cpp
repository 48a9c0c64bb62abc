// The utility Xtra as the host sees it: the real bundle from the Xtras folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "host/host.h"

namespace {

using host::Value;

constexpr const char* kMethodTable =
    "xtra VantorUtility -- this Xtra provides utilities for Vantor music products\n"
    "new object me\n"
    "-- Utility Global methods --\n"
    "* vnutCreateMacFolder string pathName\n"
    "* vnutByteToString int byte\n";

// One host for the program: the sequencer's own instance ends the process when a host that
// loaded it is destroyed, so no host here is ever destroyed.
host::Host& sharedHost() {
    static host::Host* const h = new host::Host;
    return *h;
}

host::Xtra* utility() {
    static host::Xtra* const xtra = [] {
        std::string error;
        host::Xtra* loaded = sharedHost().loadBundle(QUILL_XTRAS_DIR "/VantorUtility.so", &error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    return xtra;
}

TEST(UtilityBundle, RegistersItsOnePieceMethodTable) {
    host::Xtra* xtra = utility();
    ASSERT_NE(xtra, nullptr);
    EXPECT_EQ(xtra->registrationResult(), moa::kOk);
    EXPECT_EQ(xtra->name(), "VantorUtility");
    EXPECT_EQ(xtra->methodTableText(), kMethodTable);

    bool stored = false;
    for (const auto& record : sharedHost().registry()) {
        if (record.key != "msgTable" || record.data.rfind("xtra VantorUtility", 0) != 0) continue;
        stored = true;
        EXPECT_EQ(record.rawData, std::string(kMethodTable) + '\0');
    }
    EXPECT_TRUE(stored);

    const host::MethodInfo* folder = xtra->findMethod("vnutCreateMacFolder");
    const host::MethodInfo* byte = xtra->findMethod("vnutByteToString");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(byte, nullptr);
    EXPECT_EQ(folder->selector, 1);
    EXPECT_TRUE(folder->global);
    EXPECT_EQ(byte->selector, 2);
    EXPECT_TRUE(byte->global);
}

TEST(UtilityBundle, ByteToStringKeepsTheLowEightBits) {
    host::Xtra* xtra = utility();
    ASSERT_NE(xtra, nullptr);
    const struct {
        int32_t number;
        std::string text;
    } cases[] = {
        {65, "A"}, {321, "A"}, {-191, "A"}, {0, ""}, {256, ""}, {200, std::string(1, '\xc8')},
    };
    for (const auto& c : cases) {
        const host::CallResult r = xtra->call("vnutByteToString", {Value::integer(c.number)});
        EXPECT_EQ(r.code, moa::kOk) << c.number;
        EXPECT_EQ(r.result.kind(), moa::kKindString) << c.number;
        EXPECT_EQ(r.result.asString(), c.text) << c.number;
    }
}

// Folder creation itself is tested in process on a temporary tree: this bundle reads /Volumes
// and would make folders below /Users. These calls make nothing.
TEST(UtilityBundle, CreateMacFolderResultsThatMakeNothing) {
    host::Xtra* xtra = utility();
    ASSERT_NE(xtra, nullptr);
    const struct {
        Value path;
        moa::HostResult code;
    } cases[] = {
        {Value::string("no colon here"), 0},
        {Value::string(""), 0},
        {Value::string("quill:" + std::string(1100, 'x')), 36},  // ENAMETOOLONG
        {Value::string(std::string(1030, 'x') + ":"), 36},
        {Value::integer(5), moa::kErrBadType},  // not text: the host's code
        {Value::list({Value::string("a:b")}), moa::kErrBadType},
        {Value(), moa::kErrBadType},
    };
    for (const auto& c : cases) {
        const host::CallResult r = xtra->call("vnutCreateMacFolder", {c.path});
        EXPECT_EQ(r.code, c.code) << c.path.literal().substr(0, 40);
        EXPECT_EQ(r.result.kind(), moa::kKindInteger);
        EXPECT_EQ(r.result.asInt(), c.code);
    }
}

TEST(UtilityBundle, NewAndSelectorsOutsideTheTable) {
    host::Xtra* xtra = utility();
    ASSERT_NE(xtra, nullptr);
    host::CallResult made = xtra->newObject({});
    EXPECT_EQ(made.code, moa::kOk);
    EXPECT_EQ(made.result.kind(), moa::kKindObject);
    for (const int32_t selector : {3, 4, -1, 1000}) {
        const host::CallResult r = xtra->callSelector(selector, {Value::integer(65)});
        EXPECT_EQ(r.code, moa::kOk) << selector;
        EXPECT_TRUE(r.result.isVoid()) << selector;
    }
    // Releasing the child destroys only it: the global methods still answer.
    made = host::CallResult{};
    EXPECT_EQ(xtra->call("vnutByteToString", {Value::integer(66)}).result.asString(), "B");
}

TEST(UtilityBundle, ExportsExactlyTheSixEntryPoints) {
    FILE* pipe = popen("nm -D --defined-only " QUILL_XTRAS_DIR "/VantorUtility.so", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ASSERT_EQ(pclose(pipe), 0);
    std::set<std::string> symbols;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.rfind(' ');
        std::string name = line.substr(space == std::string::npos ? 0 : space + 1);
        // The version script's node name is listed as an absolute symbol on some linkers.
        if (line.find(" A ") != std::string::npos) continue;
        symbols.insert(name);
    }
    EXPECT_EQ(symbols,
              (std::set<std::string>{"DllCanUnloadNow", "DllGetClassForm", "DllGetClassInfo",
                                     "DllGetClassObject", "DllGetInterface", "ppcSetFileRef"}))
        << output;
}

std::set<std::string> classIds(host::Host& h, const host::Xtra& xtra) {
    moa::ClassInfoEntry* entries = nullptr;
    std::set<std::string> ids;
    if (xtra.entryPoints().getClassInfo(h.allocator(), &entries) != moa::kOk) return ids;
    // Up to the terminator, whose class identifier is all zero bytes.
    for (const moa::ClassInfoEntry* e = entries; !(e->classId == moa::ClassId{}); ++e)
        ids.insert(std::string(reinterpret_cast<const char*>(e->classId.bytes), 16));
    h.allocator()->HostFree(entries);
    return ids;
}

TEST(UtilityBundle, LoadsBesideTheSequencerWithItsOwnTable) {
    std::vector<std::string> errors;
    const std::vector<host::Xtra*> loaded = sharedHost().loadXtrasFolder(QUILL_XTRAS_DIR, &errors);
    host::Xtra* sequencer = sharedHost().findXtra("quillXtra");
    host::Xtra* utilityXtra = sharedHost().findXtra("VantorUtility");
    ASSERT_NE(sequencer, nullptr) << (errors.empty() ? "" : errors.front());
    ASSERT_NE(utilityXtra, nullptr);
    EXPECT_NE(sequencer, utilityXtra);
    EXPECT_NE(sequencer->methodTableText(), utilityXtra->methodTableText());
    EXPECT_EQ(utilityXtra->methodTableText(), kMethodTable);
    EXPECT_EQ(sequencer->findMethod("vnutByteToString"), nullptr);
    EXPECT_EQ(utilityXtra->findMethod("qxPlay"), nullptr);
    EXPECT_EQ(utilityXtra->methods().size(), 3u);

    const std::set<std::string> utilityIds = classIds(sharedHost(), *utilityXtra);
    const std::set<std::string> sequencerIds = classIds(sharedHost(), *sequencer);
    EXPECT_EQ(utilityIds.size(), 2u);
    EXPECT_EQ(sequencerIds.size(), 2u);
    for (const std::string& id : utilityIds)
        EXPECT_EQ(sequencerIds.count(id), 0u);

    EXPECT_EQ(utilityXtra->call("vnutByteToString", {Value::integer(67)}).result.asString(), "C");
}

}  // namespace
