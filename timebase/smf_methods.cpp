// qxSaveSMF, which writes nothing (the sequencer only imports MIDI files), and qxGetLastEvent.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_context.h"
#include "song/song_state.h"
#include "timebase/timebase_methods.h"

namespace timebase {

HostResult qxSaveSMF(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    m.lingo.setResultInt(m.call, moa::kErrNoInterface);
    return moa::kErrNoInterface;
}

// The format argument is not read: the tick is the only format there is.
HostResult qxGetLastEvent(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    return m.resultInt(m.song.lastEventTick);
}

}  // namespace timebase
