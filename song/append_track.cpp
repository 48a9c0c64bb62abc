#include "frame/host_values.h"
#include "song/song_operations.h"

namespace song {

namespace {

// Puts value at index count + 1 of a song list: over the element left there by an append that
// failed halfway, else at the end.
moa::HostResult place(const frame::HostValues& lingo, moa::LingoValue* list, int32_t count,
                      const moa::LingoValue* value) {
    return lingo.count(list) > count ? lingo.setAt(list, count + 1, value)
                                     : lingo.append(list, value);
}

}  // namespace

moa::HostResult appendTrack(SongState& song, int32_t volume, int32_t mute, int32_t programChange,
                            int32_t channel, const char* name) {
    const frame::HostValues lingo(song.base);
    const int32_t count = song.trackCount;

    // The keys in this order: readers and the copies Lingo gets show them so.
    frame::OwnedValue properties = lingo.newPropList();
    const auto add = [&](const char* key, frame::OwnedValue item) {
        frame::OwnedValue property = lingo.newSymbol(key);
        lingo.lists()->PropListAdd(properties.get(), property.get(), item.get());
    };
    add("channel", lingo.newInt(channel));
    add("volume", lingo.newInt(volume));
    add("mute", lingo.newInt(mute));
    add("programchange", lingo.newInt(programChange));
    add("name", lingo.newText(name != nullptr ? name : ""));
    frame::OwnedValue partList = lingo.newList();
    if (lingo.ranOutOfMemory()) return moa::kErrNoMemory;

    if (place(lingo, &song.tracks, count, partList.get()) != moa::kOk) return moa::kErrNoMemory;
    if (place(lingo, &song.trackProperties, count, properties.get()) != moa::kOk) {
        // The part list went in but its properties did not: take it out again when memory
        // allows; else it stays past the last track, unseen, and the next track takes its place.
        frame::OwnedValue tracks(lingo.values(), {});
        if (listWithout(song, tracks.out(), &song.tracks, count + 1) == moa::kOk) {
            frame::OwnedValue old(lingo.values(), song.tracks);
            song.tracks = tracks.release();
        }
        return moa::kErrNoMemory;
    }
    song.trackCount = count + 1;
    return moa::kOk;
}

}  // namespace song
