// Lingo methods of playback and live MIDI, and the engine operations the Xtra frame calls.
#pragma once

#include "frame/host_services.h"
#include "frame/instance_record.h"

namespace playback {

using frame::InstanceRecord;
using moa::CallRecord;
using moa::HostResult;

// Transport and metronome.
HostResult qxPlay(InstanceRecord& instance, CallRecord& call);
HostResult qxStop(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTick(InstanceRecord& instance, CallRecord& call);
HostResult qxGetState(InstanceRecord& instance, CallRecord& call);
HostResult qxGetEternalTick(InstanceRecord& instance, CallRecord& call);
HostResult qxPanic(InstanceRecord& instance, CallRecord& call);
HostResult qxSetMetronomeChan(InstanceRecord& instance, CallRecord& call);
HostResult qxSetMetronomeNote(InstanceRecord& instance, CallRecord& call);
HostResult qxSetMetronomeVelocity(InstanceRecord& instance, CallRecord& call);
HostResult qxSetMetronome(InstanceRecord& instance, CallRecord& call);

// Live MIDI.
HostResult qxSendMIDI(InstanceRecord& instance, CallRecord& call);
HostResult qxFlushMIDIIn(InstanceRecord& instance, CallRecord& call);
HostResult qxGetMIDIIn(InstanceRecord& instance, CallRecord& call);
HostResult qxSendInputWaiting(InstanceRecord& instance, CallRecord& call);
HostResult qxGetOutputList(InstanceRecord& instance, CallRecord& call);
HostResult qxSetOutput(InstanceRecord& instance, CallRecord& call);
HostResult qxSetMIDIThruState(InstanceRecord& instance, CallRecord& call);
HostResult vnmSetInputVolume(InstanceRecord& instance, CallRecord& call);
HostResult vnmSetOutputVolume(InstanceRecord& instance, CallRecord& call);
HostResult vnmGetInputVolume(InstanceRecord& instance, CallRecord& call);
HostResult vnmGetOutputVolume(InstanceRecord& instance, CallRecord& call);
HostResult vnmShutDown(InstanceRecord& instance, CallRecord& call);
HostResult vnmGetNumInputs(InstanceRecord& instance, CallRecord& call);
HostResult vnmFilterEvents(InstanceRecord& instance, CallRecord& call);

// Engine operations (caller holds EngineLock unless said otherwise).
// script: the instance that started the engine; the notifier posts through its host services.
// Starts the notifier and the player; a task that cannot be started (memory, the process's
// limit of threads) is left out, and engineTasksFailed says so from then on.
void startEngineTasks(InstanceRecord& script);
bool engineTasksFailed();
void stopEngineTasks();            // without EngineLock
moa::HostResult shutdownEngine();  // takes EngineLock itself for its locked steps

}  // namespace playback
