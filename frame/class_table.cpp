#include "frame/class_table.h"

#include "frame/register_object.h"
#include "frame/script_object.h"

namespace frame {
namespace {

// The classes an Xtra leaves unnamed.
class UnnamedScriptObject final : public ScriptObject {
    using ScriptObject::ScriptObject;
};
class UnnamedRegisterObject final : public RegisterObject {
    using RegisterObject::RegisterObject;
};

// The registration class's instance record is the host header alone; there is nothing to make.
moa::HostResult createRegistration(void*) {
    return moa::kOk;
}
void destroyRegistration(void*) {}

ClassTable buildTable(const XtraDefinition& definition) {
    const InterfaceFactory registerFactory = definition.createRegisterObject != nullptr
                                                 ? definition.createRegisterObject
                                                 : &createInterfaceObject<UnnamedRegisterObject>;
    const InterfaceFactory scriptFactory = definition.createScriptObject != nullptr
                                               ? definition.createScriptObject
                                               : &createInterfaceObject<UnnamedScriptObject>;
    return ClassTable{{
        {definition.registerClassId,
         static_cast<uint32_t>(sizeof(moa::HostHeader)),
         &createRegistration,
         &destroyRegistration,
         {{{moa::kIidRegister, registerFactory}}}},
        {definition.scriptClassId,
         definition.scriptInstanceSize,
         definition.createInstance,
         definition.destroyInstance,
         {{{moa::kIidMmXScript, scriptFactory}}}},
    }};
}

}  // namespace

const ClassTable& classTable() {
    static const ClassTable table = buildTable(xtraDefinition());
    return table;
}

const ClassEntry* findClass(const moa::ClassId& classId) {
    for (const ClassEntry& entry : classTable())
        if (entry.classId == classId) return &entry;
    return nullptr;
}

}  // namespace frame
