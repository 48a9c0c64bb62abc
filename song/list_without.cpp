#include "frame/host_values.h"
#include "song/song_operations.h"

namespace song {

// A removal keeps the other elements as they are, not as copies: a part stays the object that
// `parts` holds, so a join made through its ID still reaches the track.
moa::HostResult listWithout(SongState& song, moa::LingoValue* destination,
                            const moa::LingoValue* source, int32_t skipIndex) {
    const frame::HostValues lingo(song.base);
    frame::OwnedValue result = lingo.newList();
    for (int32_t i = 1; i <= lingo.count(source); ++i) {
        if (i == skipIndex) continue;
        frame::OwnedValue element = lingo.at(source, i);
        lingo.append(result.get(), element.get());
    }
    // A list with an element missing is never handed on.
    if (lingo.ranOutOfMemory()) {
        *destination = moa::LingoValue{0};
        return moa::kErrNoMemory;
    }
    *destination = result.release();
    return moa::kOk;
}

}  // namespace song
