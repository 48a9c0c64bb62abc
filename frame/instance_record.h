// The first fields of the record the host allocates for each instance of an Xtra's script class,
// shared by both Xtras.
#pragma once

#include "frame/host_services.h"

namespace frame {

struct InstanceRecord {
    moa::HostHeader header;   // filled by the host before createInstance
    moa::HostFile* file;      // the host file object, for reading MIDI files
    moa::HostStream* stream;  // open only while a MIDI file is read
    moa::ValueService* values;
    moa::ListService* lists;
    uint8_t isXtraInstance;  // 1 = the host's own instance serving global methods
};

// Obtains the file object and the two services; kErrNoInterface when one is missing (what was
// obtained stays and is released by releaseInstanceServices).
moa::HostResult acquireInstanceServices(InstanceRecord& instance);
void releaseInstanceServices(InstanceRecord& instance);

}  // namespace frame
