// qxJoinParts: the events of one part merged by time into another, and the emptied part taken out
// of its track.
#include <cstdint>

#include "engine/engine.h"
#include "frame/lingo.h"
#include "song/event_fields.h"
#include "song/method_arguments.h"
#include "song/saturating_cast.h"
#include "song/song_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

namespace {

// A part that a join emptied: an empty start position and an empty event list. A part that
// Lingo made with an empty start position but with events is not taken for one, so a join never
// removes someone else's events from a track.
bool isEmptiedPart(const frame::Lingo& lingo, const moa::LingoValue* part) {
    if (lingo.count(part) != 2) return false;
    frame::OwnedValue position = lingo.at(part, 1);
    if (!lingo.isList(position.get()) || lingo.count(position.get()) != 0) return false;
    frame::OwnedValue events = lingo.at(part, 2);
    return lingo.isList(events.get()) && lingo.count(events.get()) == 0;
}

// Takes the first emptied part, in track order and then part order, out of its track. The other
// parts of that track stay the same objects, so their IDs keep reaching them.
void removeEmptiedPart(SongState& song, const frame::Lingo& lingo) {
    for (int32_t track = 1; track <= song.trackCount; ++track) {
        frame::OwnedValue parts = lingo.at(&song.tracks, track);
        for (int32_t j = 1; j <= lingo.count(parts.get()); ++j) {
            frame::OwnedValue part = lingo.at(parts.get(), j);
            if (!isEmptiedPart(lingo, part.get())) continue;
            frame::OwnedValue rebuilt(lingo.values(), {});
            if (listWithout(song, rebuilt.out(), parts.get(), j) != moa::kOk) {
                lingo.noteOutOfMemory();
                return;
            }
            lingo.setAt(&song.tracks, track, rebuilt.get());
            return;
        }
    }
}

int32_t eventTick(const frame::Lingo& lingo, const moa::LingoValue* event) {
    return lingo.intAt(event, 1);
}

// An event of the part joined from gets its tick relative to the start of the part joined into.
void shiftEvent(const frame::Lingo& lingo, moa::LingoValue* event, int32_t tick) {
    if (lingo.isList(event)) setIntField(lingo, event, 1, tick);
}

}  // namespace

HostResult qxJoinParts(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    SongState& song = songOf(instance);
    const frame::Lingo lingo(instance);
    // Nothing is reported: every check that fails just leaves the song as it was.
    lingo.setResultInt(call, moa::kOk);

    const int32_t partCount = lingo.count(&song.parts);
    int32_t fromId = 0;
    int32_t intoId = 0;
    if (!readIntegerArgument(lingo, call, 2, &fromId) ||
        !readIntegerArgument(lingo, call, 3, &intoId)) {
        return moa::kOk;
    }
    if (fromId < 1 || fromId > partCount || intoId < 1 || intoId > partCount) return moa::kOk;
    // Joining a part into itself would only empty it and lose its events.
    if (fromId == intoId) return moa::kOk;

    frame::OwnedValue from = lingo.at(&song.parts, fromId);
    frame::OwnedValue into = lingo.at(&song.parts, intoId);
    if (lingo.count(from.get()) != 2 || lingo.count(into.get()) != 2) return moa::kOk;
    frame::OwnedValue fromPosition = lingo.at(from.get(), 1);
    frame::OwnedValue fromEvents = lingo.at(from.get(), 2);
    frame::OwnedValue intoPosition = lingo.at(into.get(), 1);
    frame::OwnedValue intoEvents = lingo.at(into.get(), 2);
    if (lingo.count(fromPosition.get()) < 1 || lingo.count(intoPosition.get()) < 1) {
        return moa::kOk;
    }

    const int64_t offset = static_cast<int64_t>(positionToTick(song, fromPosition.get())) -
                           positionToTick(song, intoPosition.get());
    const auto shifted = [&](const moa::LingoValue* event) {
        return saturateToInt32(eventTick(lingo, event) + offset);
    };

    // Both lists are taken to be in time order; at equal ticks the event already in the part
    // joined into comes first. The merged list holds the very event lists of both parts.
    frame::OwnedValue merged = lingo.newList();
    int32_t i = 1;
    int32_t j = 1;
    while (i <= lingo.count(fromEvents.get()) && j <= lingo.count(intoEvents.get())) {
        frame::OwnedValue a = lingo.at(fromEvents.get(), i);
        frame::OwnedValue b = lingo.at(intoEvents.get(), j);
        const int32_t tick = shifted(a.get());
        if (tick < eventTick(lingo, b.get())) {
            lingo.append(merged.get(), a.get());
            ++i;
        } else {
            lingo.append(merged.get(), b.get());
            ++j;
        }
    }
    for (; j <= lingo.count(intoEvents.get()); ++j) {
        frame::OwnedValue b = lingo.at(intoEvents.get(), j);
        lingo.append(merged.get(), b.get());
    }
    for (; i <= lingo.count(fromEvents.get()); ++i) {
        frame::OwnedValue a = lingo.at(fromEvents.get(), i);
        lingo.append(merged.get(), a.get());
    }
    // A merge that could not be made whole leaves both parts as they were.
    if (lingo.ranOutOfMemory()) {
        lingo.setResultInt(call, moa::kErrNoMemory);
        return moa::kOk;
    }
    // The events joined from, now in the merged list too, get their ticks in the part joined into.
    for (i = 1; i <= lingo.count(fromEvents.get()); ++i) {
        frame::OwnedValue a = lingo.at(fromEvents.get(), i);
        shiftEvent(lingo, a.get(), shifted(a.get()));
    }
    lingo.setAt(into.get(), 2, merged.get());

    // The part joined from keeps its ID but is emptied and leaves its track.
    frame::OwnedValue empty = lingo.newList();
    lingo.setAt(from.get(), 1, empty.get());
    lingo.setAt(from.get(), 2, empty.get());
    removeEmptiedPart(song, lingo);
    if (lingo.ranOutOfMemory()) lingo.setResultInt(call, moa::kErrNoMemory);
    return moa::kOk;
}

}  // namespace song
