// The Lingo methods of the utility Xtra. Both global methods run under UtilityLock.
#pragma once

#include "frame/host_services.h"
#include "frame/instance_record.h"

namespace utility {

using frame::InstanceRecord;
using moa::CallRecord;
using moa::HostResult;

HostResult utilityNew(InstanceRecord& instance, CallRecord& call);  // "new object me"
// "* vnutCreateMacFolder string pathName": stores the result code and returns it.
HostResult vnutCreateMacFolder(InstanceRecord& instance, CallRecord& call);
// "* vnutByteToString int byte": a one-character string of the low 8 bits (empty for 0).
HostResult vnutByteToString(InstanceRecord& instance, CallRecord& call);

}  // namespace utility
