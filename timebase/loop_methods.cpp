// qxSetLoopState and qxGetLoopState: 0 plays straight through, anything else loops between the
// locators. The value is kept as given, except that nothing lies below -1.
#include <algorithm>

#include "engine/engine.h"
#include "frame/lingo.h"
#include "song/song_state.h"
#include "timebase/timebase_methods.h"

namespace timebase {

HostResult qxSetLoopState(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard guard;
    const frame::Lingo lingo(instance);
    song::songOf(instance).loopCount = std::max(lingo.toInt(frame::Lingo::arg(call, 2), 0), -1);
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult qxGetLoopState(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard guard;
    frame::Lingo(instance).setResultInt(call, song::songOf(instance).loopCount);
    return moa::kOk;
}

}  // namespace timebase
