// The binary interface between the host and the Xtra bundles.
//
// Both sides are compiled by the same compiler in one CMake project, so the C++ vtable layout of
// these abstract classes is the ABI: an interface is a pointer to an object whose first word is a
// table of virtual operations, declared here in table order. Never reorder or insert operations.
//
// Reference counting (the one rule for every interface below that derives from IMoaUnknown):
//   - AcquireInterface hands out a new reference in its out-parameter on success;
//   - AddReference adds one, Release drops one and frees the object when the count reaches 0;
//   - whoever obtained a reference releases it exactly once.
// LingoValues follow the same rule through the ValueService: every value handed out (an out
// parameter of a value or list operation) belongs to the caller, who releases it with
// ReleaseValue; a list keeps its own reference to everything stored in it.
//
// No exception crosses this boundary: every operation reports through its result code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace moa {

// ---------------------------------------------------------------------------------------------
// Result codes. Lingo sees them as signed 32-bit integers.
using HostResult = int32_t;

inline constexpr HostResult kOk = 0;
inline constexpr HostResult kErrBadArgument = static_cast<int32_t>(0x80040001u);
inline constexpr HostResult kErrNoMemory = static_cast<int32_t>(0x80040002u);
inline constexpr HostResult kErrObjectsAlive = static_cast<int32_t>(0x80040003u);
inline constexpr HostResult kErrNoInterface = static_cast<int32_t>(0x80040004u);
inline constexpr HostResult kErrNoClass = static_cast<int32_t>(0x80040005u);
inline constexpr HostResult kErrBadType = static_cast<int32_t>(0x80040006u);     // host only
inline constexpr HostResult kErrIndexRange = static_cast<int32_t>(0x80040007u);  // host only
inline constexpr HostResult kErrFile = static_cast<int32_t>(0x80040008u);        // host only
inline constexpr HostResult kErrEndOfFile = static_cast<int32_t>(0x80040009u);   // host only
inline constexpr HostResult kErrVersionTooOld = static_cast<int32_t>(0x80040014u);

// ---------------------------------------------------------------------------------------------
// 16-byte identifiers of classes and interfaces.
struct MoaId {
    uint8_t bytes[16];

    friend bool operator==(const MoaId& a, const MoaId& b) {
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
    }
};
static_assert(sizeof(MoaId) == 16);
using ClassId = MoaId;
using InterfaceId = MoaId;

// Interface identifiers belong to the host; both bundles use the same ones.
// clang-format off
inline constexpr InterfaceId kIidUnknown       {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x01, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidRegister      {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x02, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidMmXScript     {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x03, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidValueService  {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x04, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidListService   {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x05, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidHostFile      {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x06, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidHostStream    {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x07, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidHostAppInfo   {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x08, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidHostPlayer    {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x09, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidMovieContext  {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x0a, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidLoadOptions   {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x0b, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
inline constexpr InterfaceId kIidHostSettings  {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x0d, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
// Marks a class entry (rather than an interface entry) in the class information array.
inline constexpr InterfaceId kIidClassEntryMarker {{0x51,0x75,0x69,0x6c,0x00,0x00,0x00,0x0c, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
// The host's file class, made with HostCallback::CreateHostObject.
inline constexpr ClassId kClsidHostFile        {{0x51,0x75,0x69,0x6c,0x00,0x00,0x01,0x01, 0x8a,0x3c,0x41,0x0e,0x9b,0x27,0x00,0x00}};
// clang-format on

// Version word of every class and interface in the class information array.
inline constexpr uint32_t kClassVersion = 0x0B0000C0u;

// ---------------------------------------------------------------------------------------------
// Script values. The host alone decides what the 8 bytes mean; the plug-in only passes values to
// the value and list services.
struct LingoValue {
    uint64_t bits;
};
static_assert(sizeof(LingoValue) == 8);

using Symbol = int32_t;

// Value kinds reported by ValueService::GetValueKind. 1, 3 and 7 are fixed by the plug-ins.
enum ValueKind : int32_t {
    kKindVoid = 0,
    kKindInteger = 1,
    kKindSymbol = 2,
    kKindString = 3,
    kKindFloat = 4,
    kKindObject = 5,
    kKindPropList = 6,
    kKindList = 7,
};

// ---------------------------------------------------------------------------------------------
class IMoaUnknown {
  public:
    // Implemented by: whoever implements the derived interface. Any thread the derived
    // interface allows. Out: a new reference on success.
    virtual HostResult AcquireInterface(const InterfaceId& iid, void** out) = 0;
    virtual uint32_t AddReference() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IMoaUnknown() = default;
};

class HostStream;

// Host. Any thread. Every instance gets one in its host header.
class HostCallback : public IMoaUnknown {
  public:
    // Out: a new object of the host class, holding one reference.
    virtual HostResult CreateHostObject(const ClassId& cls, const InterfaceId& iid, void** out) = 0;

  protected:
    ~HostCallback() = default;
};

// Host. Any thread. Memory from HostAlloc is freed with HostFree of the same allocator.
class HostAllocator : public IMoaUnknown {
  public:
    virtual void* HostAlloc(uint32_t size) = 0;  // null when no memory
    virtual void HostFree(void* pointer) = 0;

  protected:
    ~HostAllocator() = default;
};

// Host. Values are thread-safe to create and release from any thread; a list is not guarded:
// the plug-ins serialise access to song data with their own lock.
class ValueService : public IMoaUnknown {
  public:
    virtual HostResult LookupSymbol(const char* text, Symbol* out) = 0;
    virtual HostResult GetValueKind(const LingoValue* value, int32_t* out) = 0;
    virtual HostResult ReleaseValue(LingoValue* value) = 0;  // leaves VOID in *value
    virtual HostResult ValueToInt(const LingoValue* value, int32_t* out) = 0;
    virtual HostResult ValueToDouble(const LingoValue* value, double* out) = 0;
    // Out: text valid until ReturnText of the same value; nonzero result = no text. ReturnText
    // follows every BorrowText, whatever its result.
    virtual HostResult BorrowText(const LingoValue* value, const char** out) = 0;
    virtual HostResult ReturnText(const LingoValue* value) = 0;
    // Each makes a new value owned by the caller.
    virtual HostResult IntToValue(int32_t input, LingoValue* out) = 0;
    virtual HostResult SymbolToValue(Symbol input, LingoValue* out) = 0;
    virtual HostResult DoubleToValue(double input, LingoValue* out) = 0;
    virtual HostResult TextToValue(const char* input, LingoValue* out) = 0;

  protected:
    ~ValueService() = default;
};

// Host. Indexes count from 1. Reads hand out a new reference; stores take their own.
class ListService : public IMoaUnknown {
  public:
    virtual HostResult NewList(LingoValue* out) = 0;
    virtual HostResult NewPropList(LingoValue* out) = 0;
    virtual int32_t ListCount(const LingoValue* list) = 0;  // 0 for a value that is no list
    virtual HostResult ListGetAt(const LingoValue* list, int32_t index, LingoValue* out) = 0;
    virtual HostResult ListSetAt(LingoValue* list, int32_t index, const LingoValue* value) = 0;
    virtual HostResult ListAppend(LingoValue* list, const LingoValue* value) = 0;
    virtual HostResult PropListAdd(LingoValue* list, const LingoValue* property,
                                   const LingoValue* value) = 0;
    // Adds the property when it is absent.
    virtual HostResult PropListSet(LingoValue* list, const LingoValue* property,
                                   const LingoValue* value) = 0;
    virtual HostResult PropListGet(const LingoValue* list, const LingoValue* property,
                                   LingoValue* out) = 0;

  protected:
    ~ListService() = default;
};

// Host. Made by CreateHostObject(kClsidHostFile, kIidHostFile). Calling thread only.
class HostFile : public IMoaUnknown {
  public:
    virtual HostResult SetFilePath(const char* path) = 0;
    // Out: a new stream (one reference) with a read buffer of bufferSize bytes.
    virtual HostResult GetFileStream(int32_t bufferSize, HostStream** out) = 0;
    virtual int32_t FileExists() = 0;  // nonzero when the file exists

  protected:
    ~HostFile() = default;
};

inline constexpr int32_t kStreamAccessRead = 0;
inline constexpr int32_t kStreamSeekFromCurrent = 1;

// Host. Releasing the last reference closes the stream.
class HostStream : public IMoaUnknown {
  public:
    virtual HostResult OpenStream(int32_t access, int32_t option) = 0;
    // Nonzero result whenever fewer than count bytes were delivered (end of file included).
    virtual HostResult ReadBytes(void* buffer, int32_t count, int32_t flags) = 0;
    virtual HostResult SeekBy(int32_t offset, int32_t mode) = 0;

  protected:
    ~HostStream() = default;
};

inline constexpr int32_t kAppInfoName = 5;
inline constexpr int32_t kAppInfoVersion = 6;

// Host. Calling thread only.
class HostAppInfo : public IMoaUnknown {
  public:
    // Writes a NUL-terminated text of at most size bytes.
    virtual HostResult GetAppInfoText(int32_t which, char* buffer, int32_t size) = 0;

  protected:
    ~HostAppInfo() = default;
};

// Host. Calling thread only. What the program hosting the Xtras tells them for this run, under
// the names of the environment variables a user sets for the same thing ("QUILL_AUDIO", ...).
// The Xtras ask here first and read the environment for a name the host gives nothing under, so
// a host without this interface, or silent on a name, leaves the user's variable in force.
class HostSettings : public IMoaUnknown {
  public:
    // *length gets the length of the text the host gives under name, without its zero byte.
    // kOk: the text and a zero byte are in buffer (an empty text is an answer too: the setting
    // unset). kErrNoMemory: they do not fit in size bytes, and nothing is written; ask again with
    // *length + 1. kErrIndexRange: the host gives nothing under the name. kErrBadArgument: no
    // name, buffer or length, or a negative size.
    virtual HostResult GetSetting(const char* name, char* buffer, int32_t size,
                                  int32_t* length) = 0;

  protected:
    ~HostSettings() = default;
};

inline constexpr int32_t kRegistryInteger = 3;
inline constexpr int32_t kRegistryText = 9;

// Host. Owned by the RegistryCache that handed it out; not reference counted.
class RegistryEntry {
  public:
    // size 0: the size follows from the type (4 bytes, or the text up to its zero byte).
    virtual HostResult PutEntry(int32_t type, const void* data, int32_t size, const char* key) = 0;

  protected:
    ~RegistryEntry() = default;
};

// Host. Passed to IMoaRegister::Register; valid for that call.
class RegistryCache {
  public:
    virtual HostResult AddClassEntry(void* xtraDictionary, const ClassId& cls,
                                     const InterfaceId& iid, RegistryEntry** out) = 0;

  protected:
    ~RegistryCache() = default;
};

// Opaque state that EnterMovieContext fills and LeaveMovieContext reads back; owned by the caller.
struct MovieContextState {
    uint64_t words[8];
};

// Host. Any thread: entering the context is what makes a call into scripts safe.
class MovieContext : public IMoaUnknown {
  public:
    virtual HostResult EnterMovieContext(MovieContextState* state) = 0;  // nonzero: do not call
    virtual HostResult LeaveMovieContext(MovieContextState* state) = 0;

  protected:
    ~MovieContext() = default;
};

// Host. Any thread, but CallLingoHandler only between Enter/LeaveMovieContext.
class HostPlayer : public IMoaUnknown {
  public:
    // Out: the active movie (one reference); it answers AcquireInterface(kIidMovieContext).
    virtual HostResult GetActiveMovie(IMoaUnknown** out) = 0;
    // result may be null: the handler's result is then discarded.
    virtual HostResult CallLingoHandler(Symbol handler, int32_t argCount, const LingoValue* args,
                                        LingoValue* result) = 0;

  protected:
    ~HostPlayer() = default;
};

// ---------------------------------------------------------------------------------------------
// Plug-in interfaces.

// Plug-in. Host's calling thread. The host registers an Xtra once per registry build.
class IMoaRegister : public IMoaUnknown {
  public:
    virtual HostResult Register(RegistryCache* cache, void* xtraDictionary) = 0;

  protected:
    ~IMoaRegister() = default;
};

// What the host passes to Call.
struct CallRecord {
    int32_t selector;   // 0-based method line of the method table
    LingoValue result;  // the handler stores its Lingo result here (owned by the host after)
    int32_t argCount;   // elements of args
    LingoValue* args;   // args[0] is argument 1
};
static_assert(sizeof(CallRecord) == 32);
static_assert(offsetof(CallRecord, result) == 8);
static_assert(offsetof(CallRecord, args) == 24);

// Plug-in. Host's calling thread; calls never overlap.
class IMoaMmXScript : public IMoaUnknown {
  public:
    virtual HostResult Call(CallRecord* call) = 0;

  protected:
    ~IMoaMmXScript() = default;
};

// ---------------------------------------------------------------------------------------------
// Instances and entry points.

// The host fills this at the start of every instance record before it calls the create function.
struct HostHeader {
    HostCallback* callback;
    HostAllocator* allocator;
};
static_assert(sizeof(HostHeader) == 16);

// One entry of the array that DllGetClassInfo returns: 40 bytes, host byte order.
struct ClassInfoEntry {
    ClassId classId;
    uint32_t classVersion;
    InterfaceId interfaceId;    // kIidClassEntryMarker for a class entry
    uint32_t interfaceVersion;  // 1 for a class entry
};
static_assert(sizeof(ClassInfoEntry) == 40);
static_assert(offsetof(ClassInfoEntry, classVersion) == 16);
static_assert(offsetof(ClassInfoEntry, interfaceId) == 20);
static_assert(offsetof(ClassInfoEntry, interfaceVersion) == 36);

using CreateInstanceFunction = HostResult (*)(void* instance);
using DestroyInstanceFunction = void (*)(void* instance);

// The six exported entry points, unmangled.
using DllGetClassInfoFunction = HostResult (*)(HostAllocator* allocator, ClassInfoEntry** out);
using DllGetClassFormFunction = HostResult (*)(const ClassId* cls, uint32_t* instanceSize,
                                               CreateInstanceFunction* create,
                                               DestroyInstanceFunction* destroy);
using DllGetInterfaceFunction = HostResult (*)(void* instance, const ClassId* cls,
                                               const InterfaceId* iid, void** out);
using DllGetClassObjectFunction = HostResult (*)(const ClassId* cls, const InterfaceId* iid,
                                                 void** out);
using DllCanUnloadNowFunction = HostResult (*)();
using PpcSetFileRefFunction = void* (*)(void* fileRef);

}  // namespace moa

extern "C" {
moa::HostResult DllGetClassInfo(moa::HostAllocator* allocator, moa::ClassInfoEntry** out);
moa::HostResult DllGetClassForm(const moa::ClassId* cls, uint32_t* instanceSize,
                                moa::CreateInstanceFunction* create,
                                moa::DestroyInstanceFunction* destroy);
moa::HostResult DllGetInterface(void* instance, const moa::ClassId* cls,
                                const moa::InterfaceId* iid, void** out);
moa::HostResult DllGetClassObject(const moa::ClassId* cls, const moa::InterfaceId* iid, void** out);
moa::HostResult DllCanUnloadNow();
void* ppcSetFileRef(void* fileRef);
}
