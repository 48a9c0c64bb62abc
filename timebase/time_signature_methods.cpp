// qxSetTimeSign and qxGetTimeSignList: the song's time-signature list, stored and returned as
// copies. Only its first entry has an effect (the bar length of start positions).
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_context.h"
#include "timebase/song_list_field.h"
#include "timebase/timebase_methods.h"

namespace timebase {

HostResult qxSetTimeSign(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    const HostResult result = replaceWithCopy(m.song, &m.song.timeSignatureList, m.arg(2));
    m.lingo.setResultInt(m.call, result);
    return result;
}

HostResult qxGetTimeSignList(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    return resultCopyOf(m.song, m.call, &m.song.timeSignatureList);
}

}  // namespace timebase
