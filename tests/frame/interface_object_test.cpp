// Interface objects hold n + 1 references on their instance, and carry the Xtra's class names.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "engine/engine.h"
#include "frame/instance_references.h"
#include "frame/register_object.h"
#include "frame/script_object.h"
#include "frame/xtra_definition.h"
#include "host/host.h"

namespace {

host::Host& services() {
    static host::Host* h = new host::Host;  // loads nothing; lends its services
    return *h;
}

// The host header alone: enough for interface objects, which read nothing else of it.
struct HeaderRecord {
    moa::HostHeader header{services().callback(), services().allocator()};
};

void* interfaceOf(HeaderRecord& record, const moa::ClassId& cls, const moa::InterfaceId& iid) {
    void* object = nullptr;
    EXPECT_EQ(DllGetInterface(&record, &cls, &iid, &object), moa::kOk);
    return object;
}

TEST(InterfaceObject, EachReferenceOfAnObjectIsOneOnItsInstance) {
    const moa::ClassId& cls = frame::xtraDefinition().registerClassId;
    HeaderRecord record;
    auto* first = static_cast<moa::IMoaRegister*>(interfaceOf(record, cls, moa::kIidRegister));
    EXPECT_EQ(frame::instanceReferenceCount(&record), 2);
    EXPECT_EQ(first->AddReference(), 2u);
    EXPECT_EQ(frame::instanceReferenceCount(&record), 3);
    auto* second = static_cast<moa::IMoaRegister*>(interfaceOf(record, cls, moa::kIidRegister));
    EXPECT_EQ(frame::instanceReferenceCount(&record), 5);
    EXPECT_EQ(frame::objectCount().load(), 2);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(frame::instanceReferenceCount(&record), 4);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(frame::instanceReferenceCount(&record), 2);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(frame::instanceReferenceCount(&record), 0);
    EXPECT_EQ(frame::objectCount().load(), 0);

    // A failed allocation takes no reference and counts no object.
    services().failNextAllocations(1);
    void* object = &object;
    EXPECT_EQ(DllGetInterface(&record, &cls, &moa::kIidRegister, &object), moa::kErrNoMemory);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(frame::instanceReferenceCount(&record), 0);
    EXPECT_EQ(frame::objectCount().load(), 0);
}

TEST(InterfaceObject, ClassesCarryTheSequencersNames) {
    HeaderRecord record;
    auto* reg = static_cast<moa::IMoaRegister*>(
        interfaceOf(record, frame::xtraDefinition().registerClassId, moa::kIidRegister));
    auto* script = static_cast<moa::IMoaMmXScript*>(
        interfaceOf(record, frame::xtraDefinition().scriptClassId, moa::kIidMmXScript));
    EXPECT_NE(std::string(typeid(*static_cast<frame::RegisterObject*>(reg)).name())
                  .find("CVantorMIDIRegister_IMoaRegister"),
              std::string::npos);
    EXPECT_NE(std::string(typeid(*static_cast<frame::ScriptObject*>(script)).name())
                  .find("CVantorMIDIScript_IMoaMmXScript"),
              std::string::npos);
    reg->Release();
    script->Release();
}

}  // namespace
