// How the utility Xtra defines itself to the shared frame: its classes, its one-piece method
// table, its instance record (the shared first fields and nothing more) and its hooks.
#include "frame/entry_points.h"
#include "frame/instance_record.h"
#include "frame/interface_object.h"
#include "frame/method_table.h"
#include "frame/register_object.h"
#include "frame/script_object.h"
#include "frame/xtra_definition.h"
#include "utility/utility_lock.h"
#include "utility/utility_methods.h"

namespace utility {

// The interface object classes of this Xtra; the frame's bases hold everything.
class CVantorUTScript_IMoaMmXScript final : public frame::ScriptObject {
    using ScriptObject::ScriptObject;
};
class CVantorUTRegister_IMoaRegister final : public frame::RegisterObject {
    using RegisterObject::RegisterObject;
};

namespace {

// clang-format off
constexpr moa::ClassId kRegisterClassId {{0x56,0x6e,0x55,0x74,0x2d,0x52,0x65,0x67, 0x3f,0x91,0x0c,0x5a,0xe2,0x47,0x00,0x01}};
constexpr moa::ClassId kScriptClassId   {{0x56,0x6e,0x55,0x74,0x2d,0x53,0x63,0x72, 0x3f,0x91,0x0c,0x5a,0xe2,0x47,0x00,0x02}};
// clang-format on

// The one-piece method table, each method with its handler.
constexpr frame::MethodLine kMethodLines[] = {
    {"xtra VantorUtility -- this Xtra provides utilities for Vantor music products"},
    {"new object me", &utilityNew},
    {"-- Utility Global methods --"},
    {"* vnutCreateMacFolder string pathName", &vnutCreateMacFolder},
    {"* vnutByteToString int byte", &vnutByteToString},
};
using MethodTable = frame::MethodTable<kMethodLines>;
static_assert(MethodTable::methodCount == 3 && MethodTable::pieceCount == 1);

moa::HostResult createInstance(void* record) {
    auto& instance = *static_cast<frame::InstanceRecord*>(record);
    const moa::HostResult acquired = frame::acquireInstanceServices(instance);
    if (acquired != moa::kOk) return acquired;
    instance.stream = nullptr;  // never used here
    instance.isXtraInstance = 1;
    return moa::kOk;
}

// Unlike the sequencer, the utility's own instance ends nothing but its lock.
void destroyInstance(void* record) {
    auto& instance = *static_cast<frame::InstanceRecord*>(record);
    if (instance.isXtraInstance != 0) UtilityLock::destroy();
    frame::releaseInstanceServices(instance);
}

// There is no engine: any first call only creates the lock.
void beforeCall(frame::InstanceRecord&, int32_t) {
    UtilityLock::createIfMissing();
}

constexpr frame::XtraDefinition kDefinition{
    kRegisterClassId,
    kScriptClassId,
    MethodTable::pieces.data(),
    MethodTable::pieceCount,
    static_cast<uint32_t>(sizeof(frame::InstanceRecord)),
    &createInstance,
    &destroyInstance,
    &beforeCall,
    MethodTable::handlers.data(),
    MethodTable::methodCount,
    &frame::createInterfaceObject<CVantorUTScript_IMoaMmXScript>,
    &frame::createInterfaceObject<CVantorUTRegister_IMoaRegister>,
};

}  // namespace

}  // namespace utility

QUILL_XTRA_ENTRY_POINTS(utility::kDefinition)
