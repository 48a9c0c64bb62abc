// qxCreatePart: a new part in a track, known to the song by its part ID.
#include "engine/engine.h"
#include "frame/lingo.h"
#include "song/method_arguments.h"
#include "song/owned_copy.h"
#include "song/song_methods.h"
#include "song/song_state.h"

namespace song {

HostResult qxCreatePart(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    SongState& song = songOf(instance);
    const frame::Lingo lingo(instance);
    int32_t track = 0;
    if (!readTrackNumber(song, lingo, call, 2, &track)) {
        return finishWith(lingo, call, BadArgumentResult);
    }
    // Events are taken as given: no note-offs are added here.
    frame::OwnedValue position = copyOf(song, lingo, frame::Lingo::arg(call, 3));
    frame::OwnedValue events = copyOf(song, lingo, frame::Lingo::arg(call, 4));
    frame::OwnedValue part = lingo.newList();
    lingo.append(part.get(), position.get());
    lingo.append(part.get(), events.get());
    // A part that could not be made whole leaves the song as it was.
    if (lingo.ranOutOfMemory()) return finishWith(lingo, call, moa::kErrNoMemory);
    // One object in both lists, so that what qxJoinParts does through the ID reaches the track.
    lingo.append(&song.parts, part.get());
    frame::OwnedValue parts = lingo.at(&song.tracks, track);
    lingo.append(parts.get(), part.get());
    if (lingo.ranOutOfMemory()) return finishWith(lingo, call, moa::kErrNoMemory);
    lingo.setResultInt(call, lingo.count(&song.parts));
    return moa::kOk;
}

}  // namespace song
