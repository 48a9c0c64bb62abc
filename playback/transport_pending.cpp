// Placeholders until the real handlers land; each returns 0 and stores nothing.
// Delete an entry here when its implementation is added.
#include "playback/playback_methods.h"
#include "playback/play_queue.h"
#include "playback/player_task.h"

namespace playback {

HostResult qxPlay(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxStop(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetTick(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetState(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxGetEternalTick(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxPanic(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetMetronomeChan(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetMetronomeNote(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetMetronomeVelocity(ScriptInstance&, CallRecord&) { return moa::kOk; }
HostResult qxSetMetronome(ScriptInstance&, CallRecord&) { return moa::kOk; }

}  // namespace playback

namespace playback {

NodeList& playQueue() {
    static NodeList list;
    return list;
}
NodeList& metronomeList() {
    static NodeList list;
    return list;
}
void insertByTime(NodeList&, QueueNode* node) { delete node; }
void clearQueue(NodeList& list) { list = NodeList{}; }
void buildMetronome(int32_t) {}
void playerTaskMain(platform::MessageQueue& queue) { queue.take(); }

}  // namespace playback
