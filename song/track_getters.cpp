// Reading a track: its parts as a copy, and its name, channel and program.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_arguments.h"
#include "song/method_context.h"
#include "song/owned_copy.h"
#include "song/song_methods.h"
#include "song/song_state.h"

namespace song {

namespace {

// The stored value itself, whatever its type; a bad track gives BadArgumentResult, handed to the
// host only where badToHost says so.
HostResult getTrackProperty(InstanceRecord& instance, CallRecord& call, const char* key,
                            bool badToHost) {
    const MethodContext m(instance, call);
    int32_t track = 0;
    if (!m.trackArgument(2, &track)) {
        m.lingo.setResultInt(m.call, BadArgumentResult);
        return badToHost ? BadArgumentResult : moa::kOk;
    }
    frame::OwnedValue properties = m.lingo.at(&m.song.trackProperties, track);
    m.lingo.setResult(m.call, m.lingo.prop(properties.get(), key));
    return moa::kOk;
}

}  // namespace

HostResult qxGetTrack(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    int32_t track = 0;
    if (!m.trackArgument(2, &track)) {
        return m.resultInt(BadArgumentResult);
    }
    // A copy all the way down, so Lingo may change it without touching the song.
    frame::OwnedValue parts = m.lingo.at(&m.song.tracks, track);
    frame::OwnedValue copy = copyOf(m.song, m.lingo, parts.get());
    // Never a copy with events missing: the no-memory code instead (host code 0, as for a bad
    // track).
    if (m.lingo.ranOutOfMemory()) {
        return m.resultInt(moa::kErrNoMemory);
    }
    m.lingo.setResult(m.call, std::move(copy));
    return moa::kOk;
}

HostResult qxGetTrackName(InstanceRecord& instance, CallRecord& call) {
    return getTrackProperty(instance, call, "name", false);
}

HostResult qxGetTrackChannel(InstanceRecord& instance, CallRecord& call) {
    return getTrackProperty(instance, call, "channel", true);
}

HostResult qxGetTrackInstrument(InstanceRecord& instance, CallRecord& call) {
    return getTrackProperty(instance, call, "programchange", true);
}

}  // namespace song
