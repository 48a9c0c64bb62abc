// qxSetLocatorL and qxSetLocatorR: the loop range as start positions, stored as copies.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_context.h"
#include "timebase/song_list_field.h"
#include "timebase/timebase_methods.h"

namespace timebase {

namespace {

HostResult setLocator(InstanceRecord& instance, CallRecord& call,
                      moa::LingoValue song::SongState::*field) {
    const song::MethodContext m(instance, call);
    const HostResult result = replaceWithCopy(m.song, &(m.song.*field), m.arg(2));
    m.lingo.setResultInt(m.call, result);
    return result;
}

}  // namespace

HostResult qxSetLocatorL(InstanceRecord& instance, CallRecord& call) {
    return setLocator(instance, call, &song::SongState::leftLocator);
}

HostResult qxSetLocatorR(InstanceRecord& instance, CallRecord& call) {
    return setLocator(instance, call, &song::SongState::rightLocator);
}

}  // namespace timebase
