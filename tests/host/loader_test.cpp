#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/method_table_text.h"
#include "tests/support/test_support.h"

using host::Value;
using testing_support::lingo;

namespace {

const std::string kFakeFolder = FAKE_XTRAS_DIR;

int fakeObjectCount() {
    void* handle = dlopen((kFakeFolder + "/FakeXtra.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "fakeObjectCount"));
    int n = count != nullptr ? count() : -1;
    dlclose(handle);
    return n;
}

TEST(MethodTableText, ReadsEveryKindOfLine) {
    std::string name;
    auto methods = host::parseMethodTable(
        "xtra quillXtra -- a comment\n"
        "new object me, integer tracks\n"
        "-- MIDI Global methods --\n"
        "* qxSendMIDI list event\n"
        "* qxFlushMIDIIn\n"
        "* vnmFilterEvents integer set, integer bitmask\n"
        "qxBuildTrack object mySong, integer trackNum, list partList\n"
        "qxCreateTrack object mySong\n"
        "qxPlay *\n",
        &name);
    EXPECT_EQ(name, "quillXtra");
    ASSERT_EQ(methods.size(), 7u);
    struct Expected {
        const char* name;
        bool global;
        bool variable;
        std::vector<std::string> types;
        std::vector<std::string> names;
    } expected[] = {
        {"new", false, false, {"integer"}, {"tracks"}},
        {"qxSendMIDI", true, false, {"list"}, {"event"}},
        {"qxFlushMIDIIn", true, false, {}, {}},
        {"vnmFilterEvents", true, false, {"integer", "integer"}, {"set", "bitmask"}},
        {"qxBuildTrack", false, false, {"integer", "list"}, {"trackNum", "partList"}},
        {"qxCreateTrack", false, false, {}, {}},
        {"qxPlay", false, true, {}, {}},
    };
    for (size_t i = 0; i < methods.size(); ++i) {
        const auto& m = methods[i];
        EXPECT_EQ(m.selector, static_cast<int32_t>(i));
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.global, expected[i].global) << m.name;
        EXPECT_EQ(m.variableArguments, expected[i].variable) << m.name;
        EXPECT_EQ(m.argumentTypes, expected[i].types) << m.name;
        EXPECT_EQ(m.argumentNames, expected[i].names) << m.name;
    }
    EXPECT_EQ(host::describeMethod(methods[4]),
              "4  qxBuildTrack object, integer trackNum, list partList");
    EXPECT_EQ(host::describeMethod(methods[1]), "1  * qxSendMIDI list event");
}

// One host for the whole program, as the real sequencer requires; the fake does not mind.
host::Host& sharedHost() {
    static host::Host* h = new host::Host;
    return *h;
}

host::Xtra* fake() {
    static host::Xtra* x = [] {
        std::string error;
        host::Xtra* loaded = sharedHost().loadBundle(kFakeFolder + "/FakeXtra.so", &error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    return x;
}

TEST(Loader, RegistersAndReadsTheMethodTable) {
    host::Xtra* x = fake();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->registrationResult(), moa::kOk);
    EXPECT_EQ(x->name(), "FakeXtra");
    ASSERT_EQ(x->methods().size(), 7u);
    EXPECT_EQ(x->findMethod("FAKESUM")->selector, 1);
    EXPECT_TRUE(x->findMethod("fakeSum")->global);
    EXPECT_TRUE(x->findMethod("fakeCount")->variableArguments);
    EXPECT_EQ(x->findMethod("missing"), nullptr);
    EXPECT_EQ(sharedHost().findXtra("fakextra"), x);

    bool sawTable = false, sawOptions = false;
    for (const auto& record : sharedHost().registry()) {
        if (record.key == "msgTable") {
            sawTable = true;
            EXPECT_EQ(record.type, moa::kRegistryText);
            EXPECT_EQ(record.data, x->methodTableText());
            EXPECT_EQ(record.rawData, record.data + std::string(1, '\0'));
            EXPECT_TRUE(record.interfaceId == moa::kIidMmXScript);
        }
        if (record.key == "XtraLoadControlOptions") {
            sawOptions = true;
            int32_t n = 0;
            ASSERT_EQ(record.data.size(), 4u);
            std::memcpy(&n, record.data.data(), 4);
            EXPECT_EQ(n, 3);
        }
    }
    EXPECT_TRUE(sawTable);
    EXPECT_TRUE(sawOptions);
}

TEST(Loader, GlobalMethodsUseTheOwnInstance) {
    host::Xtra* x = fake();
    ASSERT_NE(x, nullptr);
    auto r = x->call("fakeSum", {Value::integer(2), Value::integer(40)});
    EXPECT_EQ(r.code, moa::kOk);
    EXPECT_EQ(r.result.literal(), "42");
    r = x->call("fakeSum", {Value::integer(-2), Value::integer(1)});
    EXPECT_EQ(r.code, moa::kErrBadArgument);
    EXPECT_EQ(r.result.literal(), "-1");  // the stored result survives a failure code
    EXPECT_EQ(x->callSelector(99, {}).code, moa::kOk);
}

TEST(Loader, ChildObjectsGetThemselvesAsFirstArgument) {
    host::Xtra* x = fake();
    ASSERT_NE(x, nullptr);
    int before = fakeObjectCount();
    int64_t allocations = sharedHost().outstandingAllocations();
    {
        auto made = x->newObject({Value::integer(20)});
        ASSERT_EQ(made.code, moa::kOk);
        Value object = made.result;
        EXPECT_TRUE(
            std::regex_match(object.literal(), std::regex("<Xtra child \"FakeXtra\" 2 [0-9a-f]+>")))
            << object.literal();
        EXPECT_EQ(object.kind(), moa::kKindObject);
        EXPECT_EQ(fakeObjectCount(), before + 1);

        auto echo = x->call("fakeEcho", {object, lingo("[1, #a]")});
        ASSERT_EQ(echo.code, moa::kOk);
        // [argCount, size given to new, the args as the record carried them]
        EXPECT_TRUE(std::regex_match(
            echo.result.literal(),
            std::regex("\\[2, 20, <Xtra child \"FakeXtra\" [0-9]+ [0-9a-f]+>, \\[1, #a\\]\\]")))
            << echo.result.literal();
        EXPECT_TRUE(echo.result.at(3).sameAs(object));
        EXPECT_EQ(x->call("fakeCount", {object, Value(), Value()}).result.asInt(), 3);

        // A child method needs the child object first.
        EXPECT_EQ(x->call("fakeEcho", {Value::integer(1)}).code, moa::kErrBadArgument);
        EXPECT_EQ(x->call("fakeEcho", {}).code, moa::kErrBadArgument);
        EXPECT_EQ(x->call("nothing", {object}).code, moa::kErrBadArgument);
    }
    // The last reference destroyed the instance and released its interface object.
    EXPECT_EQ(fakeObjectCount(), before);
    EXPECT_EQ(sharedHost().outstandingAllocations(), allocations);
}

TEST(Loader, NewFailsCleanlyWithoutMemory) {
    host::Xtra* x = fake();
    ASSERT_NE(x, nullptr);
    int64_t allocations = sharedHost().outstandingAllocations();
    for (int failures = 1; failures <= 2; ++failures) {  // the record, then the interface object
        sharedHost().failNextAllocations(failures);
        auto made = x->newObject({Value::integer(1)});
        sharedHost().failNextAllocations(0);
        EXPECT_EQ(made.code, moa::kErrNoMemory) << failures;
        EXPECT_TRUE(made.result.isVoid());
    }
    EXPECT_EQ(sharedHost().outstandingAllocations(), allocations);
}

TEST(Loader, HandlersRunInsideTheMovieContext) {
    host::Xtra* x = fake();
    ASSERT_NE(x, nullptr);
    int calls = 0;
    sharedHost().setHandler("fakeHandler", [&](const std::vector<Value>&) {
        ++calls;
        return Value::symbol("done");
    });
    // From the calling thread and from another one while the lock is free: both run.
    EXPECT_EQ(x->call("fakeCallHandler", {Value::string("fakeHandler"), Value::integer(0)})
                  .result.literal(),
              "[0, 0, #done]");
    EXPECT_EQ(x->call("fakeCallHandler", {Value::string("fakeHandler"), Value::integer(1)})
                  .result.literal(),
              "[0, 0, #done]");
    // While the script holds the lock, the other thread is refused rather than blocked.
    host::CallResult refused;
    {
        const host::ScriptLockGuard scriptLock(sharedHost());
        refused = x->call("fakeCallHandler", {Value::string("fakeHandler"), Value::integer(1)});
    }
    EXPECT_NE(refused.result.at(1).asInt(), 0);
    EXPECT_EQ(calls, 2);
    sharedHost().removeHandler("fakeHandler");
}

TEST(Loader, LinkedEntryPointsAndUnload) {
    // A second host drives the same code through loadLinked; unloading it needs no objects alive.
    void* handle = dlopen((kFakeFolder + "/FakeXtra.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    host::EntryPoints entries;
    entries.getClassInfo =
        reinterpret_cast<moa::DllGetClassInfoFunction>(dlsym(handle, "DllGetClassInfo"));
    entries.getClassForm =
        reinterpret_cast<moa::DllGetClassFormFunction>(dlsym(handle, "DllGetClassForm"));
    entries.getInterface =
        reinterpret_cast<moa::DllGetInterfaceFunction>(dlsym(handle, "DllGetInterface"));
    entries.canUnloadNow =
        reinterpret_cast<moa::DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
    // Objects of other hosts in this process (the shared one) also count in DllCanUnloadNow.
    int before = fakeObjectCount();
    {
        host::Host h;
        std::string error;
        host::Xtra* x = h.loadLinked(entries, &error);
        ASSERT_NE(x, nullptr) << error;
        EXPECT_EQ(h.xtras().size(), 1u);
        Value object = x->newObject({Value::integer(3)}).result;
        EXPECT_EQ(x->call("fakeEcho", {object, Value()}).result.at(2).asInt(), 3);
        EXPECT_EQ(fakeObjectCount(), before + 2);  // the own instance's and the object's
        object = Value();
        moa::HostResult code = h.unload(x);
        EXPECT_EQ(fakeObjectCount(), before);
        EXPECT_EQ(code, before == 0 ? moa::kOk : moa::kErrObjectsAlive);
        EXPECT_TRUE(h.xtras().empty());
        EXPECT_EQ(x->call("fakeSum", {Value::integer(1), Value::integer(1)}).code,
                  moa::kErrNoClass);
        EXPECT_EQ(h.outstandingAllocations(), 0);
    }
    dlclose(handle);
}

TEST(Loader, RefusedRegistrationAndBadFolders) {
    host::Host h;
    h.setAppName("Director");
    std::vector<std::string> errors;
    EXPECT_TRUE(h.loadXtrasFolder("/nonexistent/folder", &errors).empty());
    EXPECT_EQ(errors.size(), 1u);
    std::string error;
    EXPECT_EQ(h.loadBundle("/nonexistent/x.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // A library without the entry points.
    EXPECT_EQ(h.loadBundle("libm.so.6", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Entries named like libraries that are none are reported and passed over; a FIFO among them
// must not hold the loading up (a writer lets it go after a while, and the test fails).
TEST(Loader, AFolderEntryThatIsNoFileIsPassedOver) {
    const std::string folder = ::testing::TempDir() + "xtras-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = folder + "/a.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder + "/b.so").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/c.so").c_str()), 0);
    ASSERT_EQ(symlink((kFakeFolder + "/FakeXtra.so").c_str(), (folder + "/d.so").c_str()), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    });
    {
        host::Host h;
        std::vector<std::string> errors;
        const auto loaded = h.loadXtrasFolder(folder, &errors);
        done = true;
        EXPECT_EQ(loaded.size(), 1u);
        EXPECT_EQ(errors,
                  (std::vector<std::string>{"a.so: not a regular file", "b.so: not a regular file",
                                            "c.so: not a regular file"}));
    }
    writer.join();
    for (const char* name : {"/a.so", "/c.so", "/d.so"})
        std::remove((folder + name).c_str());
    rmdir((folder + "/b.so").c_str());
    rmdir(folder.c_str());
}

TEST(Loader, FolderLoadingAndUnloadingTheLastObjects) {
    host::Host h;
    std::vector<std::string> errors;
    auto loaded = h.loadXtrasFolder(kFakeFolder, &errors);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(errors.empty());
    int before = fakeObjectCount();
    Value object = loaded[0]->newObject({Value::integer(1)}).result;
    EXPECT_EQ(fakeObjectCount(), before + 1);
    object = Value();
    EXPECT_EQ(fakeObjectCount(), before);
}

}  // namespace
