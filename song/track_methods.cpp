// Creating, clearing, deleting and merging tracks.
#include <utility>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_arguments.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/owned_copy.h"
#include "song/song_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

namespace {

// Installs a rebuilt song list in place of the one a field holds, releasing the old one.
void replaceList(const frame::HostValues& lingo, moa::LingoValue& field,
                 frame::OwnedValue rebuilt) {
    frame::OwnedValue old(lingo.values(), field);
    field = rebuilt.release();
}

}  // namespace

HostResult qxCreateTrack(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    // The same channel rule as "new": tracks 17, 33, ... start again on channel 1.
    const int32_t channel = m.song.trackCount % kMidiChannels + 1;
    if (appendTrack(m.song, 127, 0, 0, channel, nullptr) != moa::kOk)
        return m.finish(moa::kErrNoMemory);
    return m.resultInt(m.song.trackCount);
}

HostResult qxGetTrackCount(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    return m.resultInt(m.song.trackCount);
}

HostResult qxClearTrack(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    int32_t track = 0;
    if (!m.trackArgument(2, &track)) {
        return m.finish(BadArgumentResult);
    }
    // The track keeps its properties; its parts stay in `parts` under their IDs.
    frame::OwnedValue empty = m.lingo.newList();
    m.lingo.setAt(&m.song.tracks, track, empty.get());
    return m.finish(moa::kOk);
}

HostResult qxDeleteTrack(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    int32_t track = 0;
    if (!m.trackArgument(2, &track)) {
        return m.finish(BadArgumentResult);
    }
    // The remaining tracks keep their part lists as the same objects, so joins through part IDs
    // still reach what they play.
    frame::OwnedValue tracks(m.lingo.values(), {});
    frame::OwnedValue properties(m.lingo.values(), {});
    // Both lists made first: one that cannot be leaves the song as it was.
    if (listWithout(m.song, tracks.out(), &m.song.tracks, track) != moa::kOk ||
        listWithout(m.song, properties.out(), &m.song.trackProperties, track) != moa::kOk)
        return m.finish(moa::kErrNoMemory);
    replaceList(m.lingo, m.song.tracks, std::move(tracks));
    replaceList(m.lingo, m.song.trackProperties, std::move(properties));
    m.song.trackCount -= 1;
    return m.finish(moa::kOk);
}

HostResult qxMergeTracks(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    int32_t from = 0;
    int32_t to = 0;
    if (!m.trackArgument(2, &from) || !m.trackArgument(3, &to)) {
        return m.finish(BadArgumentResult);
    }
    // Copy first: with from == to the track then gets each of its parts once more, not forever.
    frame::OwnedValue source = m.lingo.at(&m.song.tracks, from);
    frame::OwnedValue copy = copyOf(m.song, m.lingo, source.get());
    if (m.lingo.ranOutOfMemory()) return m.finish(moa::kErrNoMemory);
    frame::OwnedValue destination = m.lingo.at(&m.song.tracks, to);
    const int32_t count = m.lingo.count(copy.get());
    for (int32_t i = 1; i <= count; ++i) {
        frame::OwnedValue part = m.lingo.at(copy.get(), i);
        m.lingo.append(destination.get(), part.get());
    }
    return m.finish(m.lingo.ranOutOfMemory() ? moa::kErrNoMemory : moa::kOk);
}

}  // namespace song
