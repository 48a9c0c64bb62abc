// Placeholders until the real handlers land; each returns 0 and stores nothing.
// Delete an entry here when its implementation is added.
#include "timebase/timebase_methods.h"

namespace timebase {

HostResult qxOpenSMF(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSaveSMF(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetLastEvent(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetTempo(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTempoList(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetTimeSign(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTimeSignList(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetLocatorL(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetLocatorR(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetLoopState(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetLoopState(ScriptInstance&, CallRecord&) { return moa::kOk; }

}  // namespace timebase
