// Placeholders until the real handlers land; each returns 0 and stores nothing.
// Delete an entry here when its implementation is added.
#include "song/song_methods.h"

namespace song {

HostResult qxCreateTrack(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTrackCount(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTrack(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTrackName(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTrackChannel(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTrackInstrument(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetTrackMute(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetTrackVolume(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetTrackInstrument(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxClearTrack(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxDeleteTrack(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxMergeTracks(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxCreatePart(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxJoinParts(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxBuildTrack(ScriptInstance&, CallRecord&) { return moa::kOk; }

}  // namespace song
