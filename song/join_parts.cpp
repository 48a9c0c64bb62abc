// qxJoinParts: the events of one part merged by time into another, and the emptied part taken out
// of its track.
#include <cstdint>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/event_fields.h"
#include "song/method_arguments.h"
#include "song/method_context.h"
#include "song/saturating_cast.h"
#include "song/song_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

namespace {

// A part that a join emptied: an empty start position and an empty event list. A part that
// Lingo made with an empty start position but with events is not taken for one, so a join never
// removes someone else's events from a track.
bool isEmptiedPart(const frame::HostValues& lingo, const moa::LingoValue* part) {
    if (lingo.count(part) != 2) return false;
    frame::OwnedValue position = lingo.at(part, 1);
    if (!lingo.isList(position.get()) || lingo.count(position.get()) != 0) return false;
    frame::OwnedValue events = lingo.at(part, 2);
    return lingo.isList(events.get()) && lingo.count(events.get()) == 0;
}

// Takes the first emptied part, in track order and then part order, out of its track. The other
// parts of that track stay the same objects, so their IDs keep reaching them.
void removeEmptiedPart(SongState& song, const frame::HostValues& lingo) {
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

int32_t eventTick(const frame::HostValues& lingo, const moa::LingoValue* event) {
    return lingo.intAt(event, 1);
}

// An event of the part joined from gets its tick relative to the start of the part joined into.
void shiftEvent(const frame::HostValues& lingo, moa::LingoValue* event, int32_t tick) {
    if (lingo.isList(event)) setIntField(lingo, event, 1, tick);
}

}  // namespace

HostResult qxJoinParts(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    // Nothing is reported: every check that fails just leaves the song as it was.
    m.lingo.setResultInt(m.call, moa::kOk);

    const int32_t partCount = m.lingo.count(&m.song.parts);
    int32_t fromId = 0;
    int32_t intoId = 0;
    if (!m.integerArgument(2, &fromId) || !m.integerArgument(3, &intoId)) {
        return moa::kOk;
    }
    if (fromId < 1 || fromId > partCount || intoId < 1 || intoId > partCount) return moa::kOk;
    // Joining a part into itself would only empty it and lose its events.
    if (fromId == intoId) return moa::kOk;

    frame::OwnedValue from = m.lingo.at(&m.song.parts, fromId);
    frame::OwnedValue into = m.lingo.at(&m.song.parts, intoId);
    if (m.lingo.count(from.get()) != 2 || m.lingo.count(into.get()) != 2) return moa::kOk;
    frame::OwnedValue fromPosition = m.lingo.at(from.get(), 1);
    frame::OwnedValue fromEvents = m.lingo.at(from.get(), 2);
    frame::OwnedValue intoPosition = m.lingo.at(into.get(), 1);
    frame::OwnedValue intoEvents = m.lingo.at(into.get(), 2);
    if (m.lingo.count(fromPosition.get()) < 1 || m.lingo.count(intoPosition.get()) < 1) {
        return moa::kOk;
    }

    const int64_t offset = static_cast<int64_t>(positionToTick(m.song, fromPosition.get())) -
                           positionToTick(m.song, intoPosition.get());
    const auto shifted = [&](const moa::LingoValue* event) {
        return saturateToInt32(eventTick(m.lingo, event) + offset);
    };

    // Both lists are taken to be in time order; at equal ticks the event already in the part
    // joined into comes first. The merged list holds the very event lists of both parts.
    frame::OwnedValue merged = m.lingo.newList();
    int32_t i = 1;
    int32_t j = 1;
    while (i <= m.lingo.count(fromEvents.get()) && j <= m.lingo.count(intoEvents.get())) {
        frame::OwnedValue a = m.lingo.at(fromEvents.get(), i);
        frame::OwnedValue b = m.lingo.at(intoEvents.get(), j);
        const int32_t tick = shifted(a.get());
        if (tick < eventTick(m.lingo, b.get())) {
            m.lingo.append(merged.get(), a.get());
            ++i;
        } else {
            m.lingo.append(merged.get(), b.get());
            ++j;
        }
    }
    for (; j <= m.lingo.count(intoEvents.get()); ++j) {
        frame::OwnedValue b = m.lingo.at(intoEvents.get(), j);
        m.lingo.append(merged.get(), b.get());
    }
    for (; i <= m.lingo.count(fromEvents.get()); ++i) {
        frame::OwnedValue a = m.lingo.at(fromEvents.get(), i);
        m.lingo.append(merged.get(), a.get());
    }
    // A merge that could not be made whole leaves both parts as they were.
    if (m.lingo.ranOutOfMemory()) {
        return m.resultInt(moa::kErrNoMemory);
    }
    // The events joined from, now in the merged list too, get their ticks in the part joined into.
    for (i = 1; i <= m.lingo.count(fromEvents.get()); ++i) {
        frame::OwnedValue a = m.lingo.at(fromEvents.get(), i);
        shiftEvent(m.lingo, a.get(), shifted(a.get()));
    }
    m.lingo.setAt(into.get(), 2, merged.get());

    // The part joined from keeps its ID but is emptied and leaves its track.
    frame::OwnedValue empty = m.lingo.newList();
    m.lingo.setAt(from.get(), 1, empty.get());
    m.lingo.setAt(from.get(), 2, empty.get());
    removeEmptiedPart(m.song, m.lingo);
    if (m.lingo.ranOutOfMemory()) m.lingo.setResultInt(m.call, moa::kErrNoMemory);
    return moa::kOk;
}

}  // namespace song
