// Creating, clearing, deleting and merging tracks.
#include <utility>

#include "engine/engine.h"
#include "frame/lingo.h"
#include "song/method_arguments.h"
#include "song/midi_constants.h"
#include "song/owned_copy.h"
#include "song/song_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

namespace {

// Installs a rebuilt song list in place of the one a field holds, releasing the old one.
void replaceList(const frame::Lingo& lingo, moa::LingoValue& field, frame::OwnedValue rebuilt) {
    frame::OwnedValue old(lingo.values(), field);
    field = rebuilt.release();
}

}  // namespace

HostResult qxCreateTrack(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    SongState& song = songOf(instance);
    const frame::Lingo lingo(instance);
    // The same channel rule as "new": tracks 17, 33, ... start again on channel 1.
    const int32_t channel = song.trackCount % kMidiChannels + 1;
    appendTrack(song, 127, 0, 0, channel, nullptr);
    lingo.setResultInt(call, song.trackCount);
    return moa::kOk;
}

HostResult qxGetTrackCount(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    const frame::Lingo lingo(instance);
    lingo.setResultInt(call, songOf(instance).trackCount);
    return moa::kOk;
}

HostResult qxClearTrack(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    SongState& song = songOf(instance);
    const frame::Lingo lingo(instance);
    int32_t track = 0;
    if (!readTrackNumber(song, lingo, call, 2, &track)) {
        return finishWith(lingo, call, BadArgumentResult);
    }
    // The track keeps its properties; its parts stay in `parts` under their IDs.
    frame::OwnedValue empty = lingo.newList();
    lingo.setAt(&song.tracks, track, empty.get());
    return finishWith(lingo, call, moa::kOk);
}

HostResult qxDeleteTrack(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    SongState& song = songOf(instance);
    const frame::Lingo lingo(instance);
    int32_t track = 0;
    if (!readTrackNumber(song, lingo, call, 2, &track)) {
        return finishWith(lingo, call, BadArgumentResult);
    }
    // The remaining tracks keep their part lists as the same objects, so joins through part IDs
    // still reach what they play.
    frame::OwnedValue tracks(lingo.values(), {});
    frame::OwnedValue properties(lingo.values(), {});
    // Both lists made first: one that cannot be leaves the song as it was.
    if (listWithout(song, tracks.out(), &song.tracks, track) != moa::kOk ||
        listWithout(song, properties.out(), &song.trackProperties, track) != moa::kOk)
        return finishWith(lingo, call, moa::kErrNoMemory);
    replaceList(lingo, song.tracks, std::move(tracks));
    replaceList(lingo, song.trackProperties, std::move(properties));
    song.trackCount -= 1;
    return finishWith(lingo, call, moa::kOk);
}

HostResult qxMergeTracks(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard lock;
    SongState& song = songOf(instance);
    const frame::Lingo lingo(instance);
    int32_t from = 0;
    int32_t to = 0;
    if (!readTrackNumber(song, lingo, call, 2, &from) ||
        !readTrackNumber(song, lingo, call, 3, &to)) {
        return finishWith(lingo, call, BadArgumentResult);
    }
    // Copy first: with from == to the track then gets each of its parts once more, not forever.
    frame::OwnedValue source = lingo.at(&song.tracks, from);
    frame::OwnedValue copy = copyOf(song, lingo, source.get());
    if (lingo.ranOutOfMemory()) return finishWith(lingo, call, moa::kErrNoMemory);
    frame::OwnedValue destination = lingo.at(&song.tracks, to);
    const int32_t count = lingo.count(copy.get());
    for (int32_t i = 1; i <= count; ++i) {
        frame::OwnedValue part = lingo.at(copy.get(), i);
        lingo.append(destination.get(), part.get());
    }
    return finishWith(lingo, call, lingo.ranOutOfMemory() ? moa::kErrNoMemory : moa::kOk);
}

}  // namespace song
