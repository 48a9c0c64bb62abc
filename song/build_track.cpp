// qxBuildTrack: a track replaced by parts from Lingo, each event followed by its note-off.
#include <cstdint>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/event_fields.h"
#include "song/method_arguments.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/owned_copy.h"
#include "song/saturating_cast.h"
#include "song/song_methods.h"
#include "song/song_state.h"

namespace song {

namespace {

// The note-off that ends event after its length: same channel and note, velocity and length 0,
// any further elements kept. A short event still gets one, its missing fields read as 0.
frame::OwnedValue noteOffFor(SongState& song, const frame::HostValues& lingo,
                             const moa::LingoValue* event) {
    frame::OwnedValue noteOff = copyOf(song, lingo, event);
    const int64_t tick = lingo.intAt(noteOff.get(), 1);
    const int32_t status = lingo.intAt(noteOff.get(), 2);
    const int64_t length = lingo.intAt(noteOff.get(), 5);
    setIntField(lingo, noteOff.get(), 1, saturateToInt32(tick + length));
    setIntField(lingo, noteOff.get(), 2, kNoteOff | (status & kStatusChannelMask));
    setIntField(lingo, noteOff.get(), 4, 0);
    setIntField(lingo, noteOff.get(), 5, 0);
    return noteOff;
}

// Every event is followed by its note-off, whatever its status: the parts are expected to hold
// note-ons with lengths. The result is not in time order; playback orders events itself.
frame::OwnedValue addNoteOffs(SongState& song, const frame::HostValues& lingo,
                              const moa::LingoValue* events, bool withNoteOffs) {
    frame::OwnedValue result = lingo.newList();
    for (int32_t i = 1; i <= lingo.count(events); ++i) {
        frame::OwnedValue event = lingo.at(events, i);
        if (!lingo.isList(event.get())) continue;
        frame::OwnedValue copy = copyOf(song, lingo, event.get());
        lingo.append(result.get(), copy.get());
        if (!withNoteOffs) continue;
        frame::OwnedValue noteOff = noteOffFor(song, lingo, event.get());
        lingo.append(result.get(), noteOff.get());
    }
    return result;
}

// Element 1 is the start position, copied when it is a list and kept as it is otherwise; every
// later list is an event list. Anything else is left out.
frame::OwnedValue buildPart(SongState& song, const frame::HostValues& lingo,
                            const moa::LingoValue* source, bool withNoteOffs) {
    frame::OwnedValue part = lingo.newList();
    for (int32_t i = 1; i <= lingo.count(source); ++i) {
        frame::OwnedValue element = lingo.at(source, i);
        const bool isList = lingo.isList(element.get());
        if (i == 1) {
            if (isList) {
                frame::OwnedValue position = copyOf(song, lingo, element.get());
                lingo.append(part.get(), position.get());
            } else {
                lingo.append(part.get(), element.get());
            }
        } else if (isList) {
            frame::OwnedValue events = addNoteOffs(song, lingo, element.get(), withNoteOffs);
            lingo.append(part.get(), events.get());
        }
    }
    return part;
}

frame::OwnedValue buildTrackParts(SongState& song, const frame::HostValues& lingo,
                                  const moa::LingoValue* source, bool withNoteOffs) {
    frame::OwnedValue parts = lingo.newList();
    for (int32_t i = 1; i <= lingo.count(source); ++i) {
        frame::OwnedValue element = lingo.at(source, i);
        if (!lingo.isList(element.get())) continue;
        frame::OwnedValue part = buildPart(song, lingo, element.get(), withNoteOffs);
        lingo.append(parts.get(), part.get());
    }
    return parts;
}

}  // namespace

HostResult qxBuildTrack(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    int32_t track = 0;
    if (!m.trackArgument(2, &track)) {
        return m.finish(BadArgumentResult);
    }
    // Replaces everything the track held; parts made with IDs stay in `parts`, out of the track.
    frame::OwnedValue parts = buildTrackParts(m.song, m.lingo, m.arg(3), true);
    // Parts that could not be built whole leave the track as it was.
    if (m.lingo.ranOutOfMemory()) return m.finish(moa::kErrNoMemory);
    m.lingo.setAt(&m.song.tracks, track, parts.get());
    return m.finish(m.lingo.ranOutOfMemory() ? moa::kErrNoMemory : moa::kOk);
}

}  // namespace song
