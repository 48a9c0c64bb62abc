// Lingo methods of the time base: MIDI files, tempo, time signatures, locators and loop.
#pragma once

#include "frame/host_services.h"
#include "frame/script_instance.h"

namespace timebase {

using frame::ScriptInstance;
using moa::CallRecord;
using moa::HostResult;

HostResult qxOpenSMF(ScriptInstance& instance, CallRecord& call);
HostResult qxSaveSMF(ScriptInstance& instance, CallRecord& call);
HostResult qxGetLastEvent(ScriptInstance& instance, CallRecord& call);

HostResult qxSetTempo(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTempoList(ScriptInstance& instance, CallRecord& call);

HostResult qxSetTimeSign(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTimeSignList(ScriptInstance& instance, CallRecord& call);
HostResult qxSetLocatorL(ScriptInstance& instance, CallRecord& call);
HostResult qxSetLocatorR(ScriptInstance& instance, CallRecord& call);
HostResult qxSetLoopState(ScriptInstance& instance, CallRecord& call);
HostResult qxGetLoopState(ScriptInstance& instance, CallRecord& call);

}  // namespace timebase
