// A small Xtra for the host's own tests, so that the loader is tested without the real bundles.
// Method table:
//   0 new object me, integer size       stores size in the instance
//   1 * fakeSum integer a, integer b    a + b; a negative a also returns BadArgument to the host
//   2 fakeEcho object me, any value     [argCount, size, args...] of the call as received
//   3 fakeCount *                        the argument count
//   4 * fakeCallHandler symbol name, integer fromThread
//                                        calls the movie handler name inside the movie context,
//                                        on this thread or on a new one (joined); the result
//                                        is [enter result, call result, handler result]
//   5 * fakeNotifyLater integer delayMs  after delayMs, from a thread of its own, calls the movie
//                                        handler "qxMIDIInWaiting" once, retrying while the
//                                        movie context is refused (as the input notifier does)
//   6 * fakeJoin                         waits for that thread; the number of refusals
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "frame/host_services.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr moa::ClassId kRegisterClass{{0xfa, 0x4e, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}};
constexpr moa::ClassId kScriptClass{{0xfa, 0x4e, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2}};

const char kMethodTable[] =
    "xtra FakeXtra -- a test double\n"
    "new object me, integer size\n"
    "-- globals --\n"
    "* fakeSum integer a, integer b\n"
    "fakeEcho object me, any value\n"
    "fakeCount *\n"
    "* fakeCallHandler symbol name, integer fromThread\n"
    "* fakeNotifyLater integer delayMs\n"
    "* fakeJoin\n";

std::thread notifier;
std::atomic<int> refusals{0};

std::atomic<int> objectCount{0};

struct Instance {
    moa::HostHeader header;
    moa::ValueService* values;
    moa::ListService* lists;
    int32_t size;
    int32_t headerWasFilled;
};

template <class Interface>
struct InterfaceObject : Interface {
    Instance* instance;
    std::atomic<uint32_t> references{1};

    moa::HostResult AcquireInterface(const moa::InterfaceId&, void** out) override {
        *out = nullptr;
        return moa::kErrNoInterface;
    }
    uint32_t AddReference() override { return references.fetch_add(1) + 1; }
    uint32_t Release() override {
        uint32_t left = references.fetch_sub(1) - 1;
        if (left == 0) {
            moa::HostAllocator* allocator = instance->header.allocator;
            this->InterfaceObject::~InterfaceObject();
            allocator->HostFree(this);
            objectCount.fetch_sub(1);
        }
        return left;
    }
};

struct Registration final : InterfaceObject<moa::IMoaRegister> {
    moa::HostResult Register(moa::RegistryCache* cache, void* dictionary) override {
        moa::RegistryEntry* entry = nullptr;
        moa::HostResult code =
            cache->AddClassEntry(dictionary, kScriptClass, moa::kIidMmXScript, &entry);
        if (code != moa::kOk) return code;
        int32_t options = 3;
        entry->PutEntry(moa::kRegistryInteger, &options, 0, "XtraLoadControlOptions");
        return entry->PutEntry(moa::kRegistryText, kMethodTable, 0, "msgTable");
    }
};

moa::LingoValue makeInt(Instance& in, int32_t n) {
    moa::LingoValue v{0};
    in.values->IntToValue(n, &v);
    return v;
}

void notifyLater(moa::HostCallback* callback, int delayMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    void* player = nullptr;
    callback->AcquireInterface(moa::kIidHostPlayer, &player);
    auto* hostPlayer = static_cast<moa::HostPlayer*>(player);
    void* context = nullptr;
    callback->AcquireInterface(moa::kIidMovieContext, &context);
    auto* movieContext = static_cast<moa::MovieContext*>(context);
    moa::Symbol symbol = 0;
    void* values = nullptr;
    callback->AcquireInterface(moa::kIidValueService, &values);
    static_cast<moa::ValueService*>(values)->LookupSymbol("qxMIDIInWaiting", &symbol);
    static_cast<moa::ValueService*>(values)->Release();
    for (;;) {
        moa::MovieContextState state{};
        if (movieContext->EnterMovieContext(&state) == moa::kOk) {
            hostPlayer->CallLingoHandler(symbol, 0, nullptr, nullptr);
            movieContext->LeaveMovieContext(&state);
            break;
        }
        refusals.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    movieContext->Release();
    hostPlayer->Release();
}

struct Script final : InterfaceObject<moa::IMoaMmXScript> {
    moa::HostResult Call(moa::CallRecord* call) override {
        Instance& in = *instance;
        auto arg = [&](int n) -> const moa::LingoValue* {
            return n <= call->argCount ? &call->args[n - 1] : nullptr;
        };
        auto intArg = [&](int n) {
            int32_t value = 0;
            if (arg(n) != nullptr) in.values->ValueToInt(arg(n), &value);
            return value;
        };
        switch (call->selector) {
            case 0:
                in.size = intArg(2);
                return moa::kOk;
            case 1: {
                call->result = makeInt(in, intArg(1) + intArg(2));
                return intArg(1) < 0 ? moa::kErrBadArgument : moa::kOk;
            }
            case 2: {
                moa::LingoValue list{0};
                in.lists->NewList(&list);
                moa::LingoValue n = makeInt(in, call->argCount);
                in.lists->ListAppend(&list, &n);
                moa::LingoValue size = makeInt(in, in.size);
                in.lists->ListAppend(&list, &size);
                for (int i = 0; i < call->argCount; ++i)
                    in.lists->ListAppend(&list, &call->args[i]);
                call->result = list;
                return moa::kOk;
            }
            case 3:
                call->result = makeInt(in, call->argCount);
                return moa::kOk;
            case 4:
                return callHandler(call);
            case 5:
                if (notifier.joinable()) notifier.join();
                notifier = std::thread(notifyLater, instance->header.callback, intArg(1));
                return moa::kOk;
            case 6:
                if (notifier.joinable()) notifier.join();
                call->result = makeInt(in, refusals.exchange(0));
                return moa::kOk;
            default:
                return moa::kOk;
        }
    }

    moa::HostResult callHandler(moa::CallRecord* call) {
        Instance& in = *instance;
        const char* name = nullptr;
        in.values->BorrowText(&call->args[0], &name);
        moa::Symbol symbol = 0;
        if (name != nullptr) in.values->LookupSymbol(name, &symbol);
        in.values->ReturnText(&call->args[0]);
        int32_t fromThread = 0;
        if (call->argCount > 1) in.values->ValueToInt(&call->args[1], &fromThread);
        moa::HostResult entered = 0, called = 0;
        moa::LingoValue answer{0};
        auto body = [&] {
            void* player = nullptr;
            in.header.callback->AcquireInterface(moa::kIidHostPlayer, &player);
            auto* hostPlayer = static_cast<moa::HostPlayer*>(player);
            moa::IMoaUnknown* movie = nullptr;
            hostPlayer->GetActiveMovie(&movie);
            void* context = nullptr;
            movie->AcquireInterface(moa::kIidMovieContext, &context);
            auto* movieContext = static_cast<moa::MovieContext*>(context);
            moa::MovieContextState state{};
            entered = movieContext->EnterMovieContext(&state);
            if (entered == moa::kOk) {
                called = hostPlayer->CallLingoHandler(symbol, 0, nullptr, &answer);
                movieContext->LeaveMovieContext(&state);
            }
            movieContext->Release();
            movie->Release();
            hostPlayer->Release();
        };
        if (fromThread != 0)
            std::thread(body).join();
        else
            body();
        moa::LingoValue list{0};
        in.lists->NewList(&list);
        moa::LingoValue e = makeInt(in, entered), c = makeInt(in, called);
        in.lists->ListAppend(&list, &e);
        in.lists->ListAppend(&list, &c);
        in.lists->ListAppend(&list, &answer);
        in.values->ReleaseValue(&answer);
        call->result = list;
        return moa::kOk;
    }
};

moa::HostResult createRegistration(void*) {
    return moa::kOk;
}
void destroyRegistration(void*) {}

moa::HostResult createScript(void* memory) {
    auto* in = static_cast<Instance*>(memory);
    in->headerWasFilled = in->header.callback != nullptr && in->header.allocator != nullptr;
    if (!in->headerWasFilled) return moa::kErrBadArgument;
    void* values = nullptr;
    void* lists = nullptr;
    in->header.callback->AcquireInterface(moa::kIidValueService, &values);
    in->header.callback->AcquireInterface(moa::kIidListService, &lists);
    in->values = static_cast<moa::ValueService*>(values);
    in->lists = static_cast<moa::ListService*>(lists);
    return in->values != nullptr && in->lists != nullptr ? moa::kOk : moa::kErrNoInterface;
}

void destroyScript(void* memory) {
    auto* in = static_cast<Instance*>(memory);
    if (in->values != nullptr) in->values->Release();
    if (in->lists != nullptr) in->lists->Release();
}

template <class Object>
moa::HostResult makeObject(void* memory, void** out) {
    auto* in = static_cast<Instance*>(memory);
    void* space = in->header.allocator->HostAlloc(sizeof(Object));
    if (space == nullptr) return moa::kErrNoMemory;
    auto* object = new (space) Object;
    object->instance = in;
    objectCount.fetch_add(1);
    *out = object;
    return moa::kOk;
}

}  // namespace

FAKE_EXPORT moa::HostResult DllGetClassInfo(moa::HostAllocator* allocator,
                                            moa::ClassInfoEntry** out) {
    auto* table = static_cast<moa::ClassInfoEntry*>(allocator->HostAlloc(5 * 40));
    *out = table;
    if (table == nullptr) return moa::kErrNoMemory;
    table[0] = {kRegisterClass, moa::kClassVersion, moa::kIidClassEntryMarker, 1};
    table[1] = {kRegisterClass, moa::kClassVersion, moa::kIidRegister, moa::kClassVersion};
    table[2] = {kScriptClass, moa::kClassVersion, moa::kIidClassEntryMarker, 1};
    table[3] = {kScriptClass, moa::kClassVersion, moa::kIidMmXScript, moa::kClassVersion};
    std::memset(&table[4], 0, sizeof table[4]);
    return moa::kOk;
}

FAKE_EXPORT moa::HostResult DllGetClassForm(const moa::ClassId* cls, uint32_t* size,
                                            moa::CreateInstanceFunction* create,
                                            moa::DestroyInstanceFunction* destroy) {
    if (*cls == kRegisterClass) {
        *size = sizeof(moa::HostHeader);
        *create = createRegistration;
        *destroy = destroyRegistration;
        return moa::kOk;
    }
    if (*cls == kScriptClass) {
        *size = sizeof(Instance);
        *create = createScript;
        *destroy = destroyScript;
        return moa::kOk;
    }
    return moa::kErrNoClass;
}

FAKE_EXPORT moa::HostResult DllGetInterface(void* instance, const moa::ClassId* cls,
                                            const moa::InterfaceId* iid, void** out) {
    if (*cls == kRegisterClass && *iid == moa::kIidRegister)
        return makeObject<Registration>(instance, out);
    if (*cls == kScriptClass && *iid == moa::kIidMmXScript)
        return makeObject<Script>(instance, out);
    return moa::kErrNoInterface;
}

FAKE_EXPORT moa::HostResult DllGetClassObject(const moa::ClassId*, const moa::InterfaceId*,
                                              void**) {
    return moa::kErrNoClass;
}

FAKE_EXPORT moa::HostResult DllCanUnloadNow() {
    if (notifier.joinable()) notifier.join();
    return objectCount.load() == 0 ? moa::kOk : moa::kErrObjectsAlive;
}

FAKE_EXPORT void* ppcSetFileRef(void* fileRef) {
    return fileRef;
}

// Not an entry point: lets a test see the interface objects alive.
FAKE_EXPORT int fakeObjectCount() {
    return objectCount.load();
}
