// Placeholders until the real handlers land; each returns 0 and stores nothing.
// Delete an entry here when its implementation is added.
#include "playback/playback_methods.h"
#include "playback/midi_io.h"

namespace playback {

HostResult qxSendMIDI(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxFlushMIDIIn(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetMIDIIn(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSendInputWaiting(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetOutputList(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetOutput(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetMIDIThruState(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmSetInputVolume(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmSetOutputVolume(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmGetInputVolume(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmGetOutputVolume(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmShutDown(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmGetNumInputs(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult vnmFilterEvents(ScriptInstance&, CallRecord&) { return moa::kOk; }

}  // namespace playback

namespace playback {

void openMidi() {}
void startEngineTasks(ScriptInstance&) {}
void stopEngineTasks() {}
moa::HostResult shutdownEngine() { return moa::kOk; }
void sendShortMessage(int32_t, int32_t, int32_t, bool) {}
void closeDevices() {}
int32_t outputCount() { return 0; }
int32_t inputCount() { return 0; }
std::optional<std::string> outputName(uint16_t) { return std::nullopt; }
void selectOutput(int32_t) {}
void allNotesOff() {}
int32_t sendToDevice(int32_t, int32_t, int32_t, double) { return 0; }

}  // namespace playback
