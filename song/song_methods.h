// The Lingo methods of the song object that create and edit tracks and parts, and "new".
// Each enters EngineLock for its whole body.
#pragma once

#include "frame/host_services.h"
#include "frame/instance_record.h"

namespace song {

using frame::InstanceRecord;
using moa::CallRecord;
using moa::HostResult;

HostResult newSong(InstanceRecord& instance, CallRecord& call);  // "new object me, integer tracks"

HostResult qxCreateTrack(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTrackCount(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTrack(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTrackName(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTrackChannel(InstanceRecord& instance, CallRecord& call);
HostResult qxGetTrackInstrument(InstanceRecord& instance, CallRecord& call);
HostResult qxSetTrackMute(InstanceRecord& instance, CallRecord& call);
HostResult qxSetTrackVolume(InstanceRecord& instance, CallRecord& call);
HostResult qxSetTrackInstrument(InstanceRecord& instance, CallRecord& call);
HostResult qxClearTrack(InstanceRecord& instance, CallRecord& call);
HostResult qxDeleteTrack(InstanceRecord& instance, CallRecord& call);
HostResult qxMergeTracks(InstanceRecord& instance, CallRecord& call);

HostResult qxCreatePart(InstanceRecord& instance, CallRecord& call);
HostResult qxJoinParts(InstanceRecord& instance, CallRecord& call);
HostResult qxBuildTrack(InstanceRecord& instance, CallRecord& call);

}  // namespace song
