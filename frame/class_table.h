// The classes of the Xtra as the entry points describe them: the registration class first, the
// script class second, each with its one interface.
#pragma once

#include <array>
#include <cstdint>

#include "frame/host_services.h"
#include "frame/xtra_definition.h"

namespace frame {

struct InterfaceEntry {
    moa::InterfaceId interfaceId;
    InterfaceFactory factory;
};

struct ClassEntry {
    moa::ClassId classId;
    uint32_t instanceSize;  // host header included
    moa::CreateInstanceFunction create;
    moa::DestroyInstanceFunction destroy;
    std::array<InterfaceEntry, 1> interfaces;
};

using ClassTable = std::array<ClassEntry, 2>;

// Built once from xtraDefinition().
const ClassTable& classTable();
// Null for a class the table lacks.
const ClassEntry* findClass(const moa::ClassId& classId);

}  // namespace frame
