// What every song method starts from: the engine lock, held for the whole call; the song of the
// instance; the host's value services; the call's arguments and its result. A handler makes one
// and its body is only what the method does. (vnmShutDown makes none: it takes the lock only for
// its locked steps, since it joins tasks that take it.)
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_arguments.h"
#include "song/song_state.h"

namespace song {

class MethodContext {
  public:
    MethodContext(frame::InstanceRecord& instance, moa::CallRecord& call)
        : song(songOf(instance)), lingo(instance), call(call) {}
    MethodContext(const MethodContext&) = delete;
    MethodContext& operator=(const MethodContext&) = delete;

  private:
    // First, so that it is taken before anything below is read and left after all of it.
    engine::EngineLockGuard lock_;

  public:
    SongState& song;
    const frame::HostValues lingo;
    moa::CallRecord& call;

    // Argument n (1 is the instance), or VOID past the last.
    const moa::LingoValue* arg(int32_t n) const { return frame::HostValues::arg(call, n); }
    // Argument n as an integer argument (readIntegerArgument).
    bool integerArgument(int32_t n, int32_t* out) const {
        return readIntegerArgument(lingo, call, n, out);
    }
    // Argument n as a track number of this song, from 1 to its track count.
    bool trackArgument(int32_t n, int32_t* track) const {
        return readTrackNumber(song, lingo, call, n, track);
    }
    // The call's integer result; the host gets kOk.
    moa::HostResult resultInt(int32_t number) const {
        lingo.setResultInt(call, number);
        return moa::kOk;
    }
    // code as the call's integer result and for the host (finishWith).
    moa::HostResult finish(moa::HostResult code) const { return finishWith(lingo, call, code); }
};

}  // namespace song
