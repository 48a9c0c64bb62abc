// qxSetLoopState and qxGetLoopState: 0 plays straight through, anything else loops between the
// locators. The value is kept as given, except that nothing lies below -1.
#include <algorithm>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_context.h"
#include "song/song_state.h"
#include "timebase/timebase_methods.h"

namespace timebase {

HostResult qxSetLoopState(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    m.song.loopCount = std::max(m.lingo.toInt(m.arg(2), 0), -1);
    return m.resultInt(0);
}

HostResult qxGetLoopState(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    return m.resultInt(m.song.loopCount);
}

}  // namespace timebase
