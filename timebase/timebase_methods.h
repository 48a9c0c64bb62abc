// Lingo methods of the time base: MIDI files, tempo, time signatures, locators and loop.
#pragma once

#include "frame/host_services.h"
#include "frame/instance_record.h"

namespace timebase {

using frame::InstanceRecord;
using moa::CallRecord;
using moa::HostResult;

HostResult qxOpenSMF(InstanceRecord& instance, CallRecord& call);
HostResult qxSaveSMF(InstanceRecord& instance, CallRecord& call);
HostResult qxGetLastEvent(InstanceRecord& instance, CallRecord& call);

HostResult qxSetTempo(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTempoList(InstanceRecord& instance, CallRecord& call);

HostResult qxSetTimeSign(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTimeSignList(InstanceRecord& instance, CallRecord& call);
HostResult qxSetLocatorL(InstanceRecord& instance, CallRecord& call);
HostResult qxSetLocatorR(InstanceRecord& instance, CallRecord& call);
HostResult qxSetLoopState(InstanceRecord& instance, CallRecord& call);
HostResult qxGetLoopState(InstanceRecord& instance, CallRecord& call);

}  // namespace timebase
