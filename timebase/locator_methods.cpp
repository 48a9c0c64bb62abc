// qxSetLocatorL and qxSetLocatorR: the loop range as start positions, stored as copies.
#include "engine/engine.h"
#include "frame/lingo.h"
#include "timebase/song_list_field.h"
#include "timebase/timebase_methods.h"

namespace timebase {

namespace {

HostResult setLocator(ScriptInstance& instance, CallRecord& call,
                      moa::LingoValue song::SongState::*field) {
    engine::EngineLockGuard guard;
    song::SongState& song = song::songOf(instance);
    const HostResult result = replaceWithCopy(song, &(song.*field), frame::Lingo::arg(call, 2));
    frame::Lingo(instance).setResultInt(call, result);
    return result;
}

}  // namespace

HostResult qxSetLocatorL(ScriptInstance& instance, CallRecord& call) {
    return setLocator(instance, call, &song::SongState::leftLocator);
}

HostResult qxSetLocatorR(ScriptInstance& instance, CallRecord& call) {
    return setLocator(instance, call, &song::SongState::rightLocator);
}

}  // namespace timebase
