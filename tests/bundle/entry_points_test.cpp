// The entry points of the real bundle, driven directly the way the authoring host drives them.
// This program dlopens the bundle itself and uses a host only for its services, so no instance
// or interface object exists that the test did not make.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/host_services.h"
#include "host/host.h"
#include "song/song_state.h"

namespace {

struct Bundle {
    moa::DllGetClassInfoFunction getClassInfo = nullptr;
    moa::DllGetClassFormFunction getClassForm = nullptr;
    moa::DllGetInterfaceFunction getInterface = nullptr;
    moa::DllGetClassObjectFunction getClassObject = nullptr;
    moa::DllCanUnloadNowFunction canUnloadNow = nullptr;
    moa::PpcSetFileRefFunction setFileRef = nullptr;
    moa::ClassId registerClass{};
    moa::ClassId scriptClass{};
};

host::Host& services() {
    static host::Host* h = new host::Host;  // never deleted: it only lends its services
    return *h;
}

const Bundle& bundle() {
    static const Bundle loaded = [] {
        setenv("QUILL_MIDI", "virtual", 1);
        setenv("QUILL_AUDIO", "null", 1);
        Bundle b;
        void* handle = dlopen(QUILL_XTRAS_DIR "/quillXtra.so", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << dlerror();
            std::abort();
        }
        b.getClassInfo =
            reinterpret_cast<moa::DllGetClassInfoFunction>(dlsym(handle, "DllGetClassInfo"));
        b.getClassForm =
            reinterpret_cast<moa::DllGetClassFormFunction>(dlsym(handle, "DllGetClassForm"));
        b.getInterface =
            reinterpret_cast<moa::DllGetInterfaceFunction>(dlsym(handle, "DllGetInterface"));
        b.getClassObject =
            reinterpret_cast<moa::DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
        b.canUnloadNow =
            reinterpret_cast<moa::DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
        b.setFileRef = reinterpret_cast<moa::PpcSetFileRefFunction>(dlsym(handle, "ppcSetFileRef"));
        moa::ClassInfoEntry* table = nullptr;
        if (b.getClassInfo(services().allocator(), &table) != moa::kOk) std::abort();
        b.registerClass = table[0].classId;
        b.scriptClass = table[2].classId;
        services().allocator()->HostFree(table);
        return b;
    }();
    return loaded;
}

// An instance record of a class, made as the host makes one.
struct Record {
    void* memory = nullptr;
    moa::DestroyInstanceFunction destroy = nullptr;

    explicit Record(const moa::ClassId& cls) {
        uint32_t size = 0;
        moa::CreateInstanceFunction create = nullptr;
        EXPECT_EQ(bundle().getClassForm(&cls, &size, &create, &destroy), moa::kOk);
        memory = services().allocator()->HostAlloc(size);
        auto* header = static_cast<moa::HostHeader*>(memory);
        header->callback = services().callback();
        header->allocator = services().allocator();
        EXPECT_EQ(create(memory), moa::kOk);
    }
    ~Record() {
        destroy(memory);
        services().allocator()->HostFree(memory);
    }
};

template <class Interface>
Interface* interfaceOf(Record& record, const moa::ClassId& cls, const moa::InterfaceId& iid) {
    void* object = nullptr;
    EXPECT_EQ(bundle().getInterface(record.memory, &cls, &iid, &object), moa::kOk);
    EXPECT_NE(object, nullptr);
    return static_cast<Interface*>(object);
}

moa::HostResult call(moa::IMoaMmXScript* script, int32_t selector, moa::LingoValue* result,
                     std::initializer_list<moa::LingoValue> args) {
    moa::LingoValue argv[4] = {};
    int32_t n = 0;
    for (moa::LingoValue arg : args)
        argv[n++] = arg;
    moa::CallRecord record{};
    record.selector = selector;
    record.result = *result;
    record.argCount = n;
    record.args = argv;
    const moa::HostResult code = script->Call(&record);
    *result = record.result;
    return code;
}

// "new" with no tracks: afterwards the instance is a song, whose destruction ends nothing.
void makeSong(moa::IMoaMmXScript* script) {
    moa::ValueService* values = services().valueService();
    moa::LingoValue tracks{0};
    values->IntToValue(0, &tracks);
    moa::LingoValue result{0};
    EXPECT_EQ(call(script, 0, &result, {moa::LingoValue{0}, tracks}), moa::kOk);
    EXPECT_EQ(result.bits, 0u);
    values->ReleaseValue(&tracks);
}

TEST(EntryPoints, ClassInformationListsBothClassesAndATerminator) {
    moa::ClassInfoEntry* table = nullptr;
    ASSERT_EQ(bundle().getClassInfo(services().allocator(), &table), moa::kOk);
    const moa::ClassId& reg = bundle().registerClass;
    const moa::ClassId& script = bundle().scriptClass;
    EXPECT_FALSE(reg == script);
    const struct {
        const moa::ClassId* cls;
        const moa::InterfaceId* iid;
        uint32_t interfaceVersion;
    } expected[] = {
        {&reg, &moa::kIidClassEntryMarker, 1},
        {&reg, &moa::kIidRegister, 0x0B0000C0u},
        {&script, &moa::kIidClassEntryMarker, 1},
        {&script, &moa::kIidMmXScript, 0x0B0000C0u},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(table[i].classId == *expected[i].cls);
        EXPECT_EQ(table[i].classVersion, 0x0B0000C0u);
        EXPECT_TRUE(table[i].interfaceId == *expected[i].iid);
        EXPECT_EQ(table[i].interfaceVersion, expected[i].interfaceVersion);
    }
    const moa::MoaId zero{};
    EXPECT_TRUE(table[4].classId == zero);
    EXPECT_TRUE(table[4].interfaceId == zero);
    services().allocator()->HostFree(table);

    services().failNextAllocations(1);
    table = reinterpret_cast<moa::ClassInfoEntry*>(&table);
    EXPECT_EQ(bundle().getClassInfo(services().allocator(), &table), moa::kErrNoMemory);
    EXPECT_EQ(table, nullptr);
}

TEST(EntryPoints, ClassFormsAndInterfacesOnlyForThePairsOfTheTable) {
    uint32_t size = 0;
    moa::CreateInstanceFunction create = nullptr;
    moa::DestroyInstanceFunction destroy = nullptr;
    ASSERT_EQ(bundle().getClassForm(&bundle().registerClass, &size, &create, &destroy), moa::kOk);
    EXPECT_EQ(size, sizeof(moa::HostHeader));
    ASSERT_EQ(bundle().getClassForm(&bundle().scriptClass, &size, &create, &destroy), moa::kOk);
    EXPECT_EQ(size, sizeof(song::SongState));
    EXPECT_NE(create, nullptr);
    EXPECT_NE(destroy, nullptr);

    // A class the table lacks: "no class" and the outputs as they were.
    const moa::ClassId other{{1, 2, 3}};
    size = 77;
    EXPECT_EQ(bundle().getClassForm(&other, &size, &create, &destroy), moa::kErrNoClass);
    EXPECT_EQ(size, 77u);
    EXPECT_NE(create, nullptr);
    EXPECT_EQ(bundle().getClassObject(&bundle().scriptClass, &moa::kIidMmXScript, nullptr),
              moa::kErrNoClass);

    Record record(bundle().registerClass);
    void* object = nullptr;
    const struct {
        const moa::ClassId* cls;
        const moa::InterfaceId* iid;
    } missing[] = {
        {&bundle().registerClass, &moa::kIidMmXScript},
        {&bundle().scriptClass, &moa::kIidRegister},
        {&bundle().registerClass, &moa::kIidUnknown},
        {&other, &moa::kIidRegister},
    };
    for (const auto& pair : missing) {
        EXPECT_EQ(bundle().getInterface(record.memory, pair.cls, pair.iid, &object),
                  moa::kErrNoInterface);
        EXPECT_EQ(object, nullptr);
    }
    int marker = 0;
    EXPECT_EQ(bundle().setFileRef(&marker), &marker);
}

TEST(EntryPoints, ReferenceCountsAndUnloading) {
    ASSERT_EQ(bundle().canUnloadNow(), moa::kOk);
    Record record(bundle().registerClass);
    auto* reg = interfaceOf<moa::IMoaRegister>(record, bundle().registerClass, moa::kIidRegister);
    EXPECT_EQ(bundle().canUnloadNow(), moa::kErrObjectsAlive);
    EXPECT_EQ(reg->AddReference(), 2u);
    EXPECT_EQ(reg->AddReference(), 3u);
    EXPECT_EQ(reg->Release(), 2u);
    EXPECT_EQ(reg->Release(), 1u);
    EXPECT_EQ(bundle().canUnloadNow(), moa::kErrObjectsAlive);
    EXPECT_EQ(reg->Release(), 0u);  // frees it
    EXPECT_EQ(bundle().canUnloadNow(), moa::kOk);

    // Two objects: unloading waits for both.
    const int64_t allocations = services().outstandingAllocations();
    auto* first = interfaceOf<moa::IMoaRegister>(record, bundle().registerClass, moa::kIidRegister);
    auto* second =
        interfaceOf<moa::IMoaRegister>(record, bundle().registerClass, moa::kIidRegister);
    EXPECT_NE(first, second);
    first->Release();
    EXPECT_EQ(bundle().canUnloadNow(), moa::kErrObjectsAlive);
    second->Release();
    EXPECT_EQ(bundle().canUnloadNow(), moa::kOk);
    EXPECT_EQ(services().outstandingAllocations(), allocations);

    // A failed allocation hands out no object.
    services().failNextAllocations(1);
    void* object = &object;
    EXPECT_EQ(
        bundle().getInterface(record.memory, &bundle().registerClass, &moa::kIidRegister, &object),
        moa::kErrNoMemory);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(bundle().canUnloadNow(), moa::kOk);
}

TEST(EntryPoints, ScriptObjectMadeAndReleasedLetsTheBundleUnload) {
    {
        Record record(bundle().scriptClass);
        auto* script =
            interfaceOf<moa::IMoaMmXScript>(record, bundle().scriptClass, moa::kIidMmXScript);
        EXPECT_EQ(bundle().canUnloadNow(), moa::kErrObjectsAlive);
        makeSong(script);

        // Outside the table: 0, and the result value as the caller left it.
        moa::ValueService* values = services().valueService();
        for (int32_t selector : {51, -1, 1000}) {
            moa::LingoValue result{0};
            values->IntToValue(77, &result);
            const uint64_t before = result.bits;
            EXPECT_EQ(call(script, selector, &result, {}), moa::kOk) << selector;
            EXPECT_EQ(result.bits, before) << selector;
            values->ReleaseValue(&result);
        }
        EXPECT_EQ(script->Release(), 0u);
    }
    EXPECT_EQ(bundle().canUnloadNow(), moa::kOk);
}

}  // namespace
