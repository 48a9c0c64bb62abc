// The movie context is the script lock. A thread other than the script's own waits only briefly
// for it: the main thread may be inside a method that waits for that very thread to end.
#include "host/script_lock.h"
#include "host/services.h"

namespace host {
namespace {

constexpr std::chrono::milliseconds kOtherThreadPatience{100};
constexpr uint64_t kEnteredMark = 0x51756c6c4d6f7669ull;

}  // namespace

const moa::InterfaceId& MovieService::ownInterface() const {
    return moa::kIidMovieContext;
}

bool MovieService::enter() {
    if (!enabled_.load()) return false;
    return lock_.tryEnter(kOtherThreadPatience);
}

moa::HostResult MovieService::EnterMovieContext(moa::MovieContextState* state) {
    if (state == nullptr) return moa::kErrBadArgument;
    *state = moa::MovieContextState{};
    if (!enter()) return moa::kErrObjectsAlive;  // busy or disabled: do not call now
    state->words[0] = kEnteredMark;
    return moa::kOk;
}

moa::HostResult MovieService::LeaveMovieContext(moa::MovieContextState* state) {
    if (state == nullptr || state->words[0] != kEnteredMark) return moa::kErrBadArgument;
    state->words[0] = 0;
    lock_.leave();
    return moa::kOk;
}

}  // namespace host
