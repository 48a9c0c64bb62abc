// The Lingo methods of the song object that create and edit tracks and parts, and "new".
// Each enters EngineLock for its whole body.
#pragma once

#include "frame/host_services.h"
#include "frame/script_instance.h"

namespace song {

using frame::ScriptInstance;
using moa::CallRecord;
using moa::HostResult;

HostResult newSong(ScriptInstance& instance, CallRecord& call);  // "new object me, integer tracks"

HostResult qxCreateTrack(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTrackCount(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTrack(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTrackName(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTrackChannel(ScriptInstance& instance, CallRecord& call);
HostResult qxGetTrackInstrument(ScriptInstance& instance, CallRecord& call);
HostResult qxSetTrackMute(ScriptInstance& instance, CallRecord& call);
HostResult qxSetTrackVolume(ScriptInstance& instance, CallRecord& call);
HostResult qxSetTrackInstrument(ScriptInstance& instance, CallRecord& call);
HostResult qxClearTrack(ScriptInstance& instance, CallRecord& call);
HostResult qxDeleteTrack(ScriptInstance& instance, CallRecord& call);
HostResult qxMergeTracks(ScriptInstance& instance, CallRecord& call);

HostResult qxCreatePart(ScriptInstance& instance, CallRecord& call);
HostResult qxJoinParts(ScriptInstance& instance, CallRecord& call);
HostResult qxBuildTrack(ScriptInstance& instance, CallRecord& call);

}  // namespace song
