#include "timebase/song_list_field.h"

#include "song/song_operations.h"

namespace timebase {

moa::HostResult replaceWithCopy(song::SongState& song, moa::LingoValue* field,
                                const moa::LingoValue* source) {
    const frame::HostValues lingo(song.base);
    const moa::LingoValue voidValue{0};
    frame::OwnedValue copy(lingo.values(), {});
    const moa::HostResult result =
        song::copyList(song, copy.out(), source != nullptr ? source : &voidValue, 0);
    // A copy that could not be made leaves the song as it was.
    if (result != moa::kOk) return result;
    if (field->bits != 0) lingo.values()->ReleaseValue(field);
    *field = copy.release();
    return result;
}

moa::HostResult resultCopyOf(song::SongState& song, moa::CallRecord& call,
                             const moa::LingoValue* field) {
    const frame::HostValues lingo(song.base);
    frame::OwnedValue copy(lingo.values(), {});
    const moa::HostResult result = song::copyList(song, copy.out(), field, 0);
    if (result != moa::kOk) {
        lingo.setResultInt(call, result);
        return result;
    }
    lingo.setResult(call, std::move(copy));
    return result;
}

}  // namespace timebase
