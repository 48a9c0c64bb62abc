// The entry points of the Xtra linked into this executable, for in-process tests.
#pragma once

#include "host/host.h"

namespace host {

inline EntryPoints linkedEntryPoints() {
    return EntryPoints{&DllGetClassInfo,   &DllGetClassForm, &DllGetInterface,
                       &DllGetClassObject, &DllCanUnloadNow, &ppcSetFileRef};
}

}  // namespace host
