// qxSetTimeSign and qxGetTimeSignList: the song's time-signature list, stored and returned as
// copies. Only its first entry has an effect (the bar length of start positions).
#include "engine/engine.h"
#include "frame/lingo.h"
#include "timebase/song_list_field.h"
#include "timebase/timebase_methods.h"

namespace timebase {

HostResult qxSetTimeSign(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard guard;
    song::SongState& song = song::songOf(instance);
    const HostResult result =
        replaceWithCopy(song, &song.timeSignatureList, frame::Lingo::arg(call, 2));
    frame::Lingo(instance).setResultInt(call, result);
    return result;
}

HostResult qxGetTimeSignList(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard guard;
    song::SongState& song = song::songOf(instance);
    return resultCopyOf(song, call, &song.timeSignatureList);
}

}  // namespace timebase
