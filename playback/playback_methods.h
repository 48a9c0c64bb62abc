// Lingo methods of playback and live MIDI, and the engine operations the Xtra frame calls.
#pragma once

#include "frame/host_services.h"
#include "frame/script_instance.h"

namespace playback {

using frame::ScriptInstance;
using moa::CallRecord;
using moa::HostResult;

// Transport and metronome.
HostResult qxPlay(ScriptInstance& instance, CallRecord& call);
HostResult qxStop(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTick(ScriptInstance& instance, CallRecord& call);
HostResult qxGetState(ScriptInstance& instance, CallRecord& call);
HostResult qxGetEternalTick(ScriptInstance& instance, CallRecord& call);
HostResult qxPanic(ScriptInstance& instance, CallRecord& call);
HostResult qxSetMetronomeChan(ScriptInstance& instance, CallRecord& call);
HostResult qxSetMetronomeNote(ScriptInstance& instance, CallRecord& call);
HostResult qxSetMetronomeVelocity(ScriptInstance& instance, CallRecord& call);
HostResult qxSetMetronome(ScriptInstance& instance, CallRecord& call);

// Live MIDI.
HostResult qxSendMIDI(ScriptInstance& instance, CallRecord& call);
HostResult qxFlushMIDIIn(ScriptInstance& instance, CallRecord& call);
HostResult qxGetMIDIIn(ScriptInstance& instance, CallRecord& call);
HostResult qxSendInputWaiting(ScriptInstance& instance, CallRecord& call);
HostResult qxGetOutputList(ScriptInstance& instance, CallRecord& call);
HostResult qxSetOutput(ScriptInstance& instance, CallRecord& call);
HostResult qxSetMIDIThruState(ScriptInstance& instance, CallRecord& call);
HostResult vnmSetInputVolume(ScriptInstance& instance, CallRecord& call);
HostResult vnmSetOutputVolume(ScriptInstance& instance, CallRecord& call);
HostResult vnmGetInputVolume(ScriptInstance& instance, CallRecord& call);
HostResult vnmGetOutputVolume(ScriptInstance& instance, CallRecord& call);
HostResult vnmShutDown(ScriptInstance& instance, CallRecord& call);
HostResult vnmGetNumInputs(ScriptInstance& instance, CallRecord& call);
HostResult vnmFilterEvents(ScriptInstance& instance, CallRecord& call);

// Engine operations (caller holds EngineLock unless said otherwise).
// script: the instance that started the engine; the notifier posts through its host services.
// Starts the notifier and the player; a task that cannot be started (memory, the process's
// limit of threads) is left out, and engineTasksFailed says so from then on.
void startEngineTasks(ScriptInstance& script);
bool engineTasksFailed();
void stopEngineTasks();            // without EngineLock
moa::HostResult shutdownEngine();  // takes EngineLock itself for its locked steps

}  // namespace playback
