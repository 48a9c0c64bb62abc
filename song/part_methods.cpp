// qxCreatePart: a new part in a track, known to the song by its part ID.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_arguments.h"
#include "song/method_context.h"
#include "song/owned_copy.h"
#include "song/song_methods.h"
#include "song/song_state.h"

namespace song {

HostResult qxCreatePart(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    int32_t track = 0;
    if (!m.trackArgument(2, &track)) {
        return m.finish(BadArgumentResult);
    }
    // Events are taken as given: no note-offs are added here.
    frame::OwnedValue position = copyOf(m.song, m.lingo, m.arg(3));
    frame::OwnedValue events = copyOf(m.song, m.lingo, m.arg(4));
    frame::OwnedValue part = m.lingo.newList();
    m.lingo.append(part.get(), position.get());
    m.lingo.append(part.get(), events.get());
    // A part that could not be made whole leaves the song as it was.
    if (m.lingo.ranOutOfMemory()) return m.finish(moa::kErrNoMemory);
    // One object in both lists, so that what qxJoinParts does through the ID reaches the track.
    m.lingo.append(&m.song.parts, part.get());
    frame::OwnedValue parts = m.lingo.at(&m.song.tracks, track);
    m.lingo.append(parts.get(), part.get());
    if (m.lingo.ranOutOfMemory()) return m.finish(moa::kErrNoMemory);
    return m.resultInt(m.lingo.count(&m.song.parts));
}

}  // namespace song
