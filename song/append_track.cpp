#include "frame/lingo.h"
#include "song/song_operations.h"

namespace song {

moa::HostResult appendTrack(SongState& song, int32_t volume, int32_t mute, int32_t programChange,
                            int32_t channel, const char* name) {
    const frame::Lingo lingo(song.base);
    ++song.trackCount;

    frame::OwnedValue partList = lingo.newList();
    lingo.append(&song.tracks, partList.get());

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
    lingo.append(&song.trackProperties, properties.get());
    return lingo.ranOutOfMemory() ? moa::kErrNoMemory : moa::kOk;
}

}  // namespace song
