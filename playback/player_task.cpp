// The player task's cycle: the transport state machine, the dispatch of due events and clicks,
// the loop restart, and the task loop that sleeps to absolute deadlines.
#include "playback/player_task.h"

#include <pthread.h>

#include <mutex>

#include "engine/engine.h"
#include "playback/channel_setup.h"
#include "playback/midi_io.h"
#include "playback/track_notes.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "timebase/play_position.h"
#include "timebase/tempo_map.h"

namespace playback {

namespace {

// A pass that takes no time ends the loop (see dispatchLoop); this bound only keeps a cycle short
// should several short passes still fall due at once.
constexpr int32_t kMaxPassesPerCycle = 64;
// The same for the metronome: one whole list of nodes per cycle at most.
constexpr int32_t kMaxClickNodesPerCycle = 2 * kMetronomeClicks;

bool reached(uint32_t now, uint32_t due) {
    // Wrap-safe form of now >= due on the 32-bit millisecond clock.
    return static_cast<int32_t>(now - due) >= 0;
}

class DeviceOutput final : public PlayerOutput {
  public:
    void send(int32_t status, int32_t data1, int32_t data2, bool skipNotes) override {
        sendShortMessage(status, data1, data2, skipNotes);
    }
    void allNotesOff() override { playback::allNotesOff(); }
    void songStartsAt(uint32_t startMs) override { markSongStart(startMs); }
};

}  // namespace

PlayerOutput& deviceOutput() {
    static DeviceOutput output;
    return output;
}

CycleResult PlayerCycle::run(uint32_t now) {
    engine::EngineLockGuard lock;
    const engine::Engine& engine = engine::instance();
    if (!engine.lifetime.running) return {now, true, false};
    wake_ = now + kCycleMs;
    clickBudget_ = kMaxClickNodesPerCycle;
    switch (engine.transport.playState) {
        case engine::kStarting:
            start(now);
            break;
        case engine::kPlaying:
            if (engine.transport.loopActive) {
                dispatchLoop(now);
            } else {
                dispatchQueue(now);
            }
            break;
        case engine::kStopping:
            stop();
            break;
        default:
            break;
    }
    if (!reached(wake_ - 1, now)) wake_ = now + 1;
    return {wake_, false, engine.transport.playState == engine::kIdle};
}

void PlayerCycle::start(uint32_t now) {
    engine::Transport& transport = engine::ownTransport();
    playStartMs_ = now + kStartOffsetMs;
    // A loop entered in the middle begins its first pass that much earlier, by the map.
    transport.songZeroMs =
        playStartMs_ - static_cast<uint32_t>(timebase::msFromOrigin(transport.loopEntryOffset));
    // A loop entered in the middle starts at the requested tick, music and clicks alike.
    const NodeList& queue = playQueue();
    loopCursor_ = queue.headIndex();
    // Read as written, what the part of the pass before the entry sets on the channels still
    // holds where the loop is entered.
    const bool chase = engine::instance().reader.keepsEventsAsWritten;
    while (loopCursor_ != kNoNode && queue[loopCursor_].time < transport.loopEntryOffset) {
        if (chase && setsChannelState(queue[loopCursor_].status)) send(queue[loopCursor_]);
        loopCursor_ = queue[loopCursor_].next;
    }
    const NodeList& clicks = metronomeList();
    metronomeCursor_ = clicks.headIndex();
    if (transport.loopActive) {
        while (metronomeCursor_ != kNoNode &&
               clicks[metronomeCursor_].time < transport.loopEntryOffset) {
            metronomeCursor_ = clicks[metronomeCursor_].next;
        }
    }
    transport.playState = engine::kPlaying;
    metronomeOffset_ = 0;
    output_.songStartsAt(playStartMs_);
    wakeAt(playStartMs_);
}

void PlayerCycle::dispatchQueue(uint32_t now) {
    engine::Transport& transport = engine::ownTransport();
    NodeList& queue = playQueue();
    while (transport.playState == engine::kPlaying && !queue.empty()) {
        metronomeStep(now);
        const uint32_t due = dueMs(queue.head()->time);
        if (!reached(now, due)) {
            if (clickPending(now)) continue;
            // Not yet due: sleep until it is rather than watch the clock.
            wakeAt(due);
            break;
        }
        // Everything due goes out in one burst, without reading the clock again.
        send(*queue.head());
        queue.popHead();
    }
    if (queue.empty()) {
        transport.playState = engine::kStopping;
        return;
    }
    wakeForClick();
}

void PlayerCycle::dispatchLoop(uint32_t now) {
    engine::Transport& transport = engine::ownTransport();
    const NodeList& queue = playQueue();
    int32_t passes = 0;
    while (transport.playState == engine::kPlaying && loopCursor_ != kNoNode) {
        metronomeStep(now);
        const QueueNode& node = queue[loopCursor_];
        const uint32_t due = dueMs(node.time);
        if (!reached(now, due)) {
            if (clickPending(now)) continue;
            wakeAt(due);
            break;
        }
        send(node);
        loopCursor_ = node.next;
        if (loopCursor_ == kNoNode) {
            // The pass is over (its last node is the loop-end marker): silence and go round. The
            // next pass begins where this one ends, by the map as it is now.
            allNotesOff();
            const int64_t passMs = timebase::loopPassMs();
            loopCursor_ = queue.headIndex();
            metronomeOffset_ = 0;
            // A pass that took no time (a tempo of 0 or one too fast for the millisecond
            // clock, or a position run to the end of the tick range) would be replayed without
            // end: it was played once, and the loop stops at its end as a loop of no length
            // does.
            if (static_cast<uint32_t>(passMs) == 0) {
                transport.playState = engine::kStopping;
                loopCursor_ = kNoNode;
                break;
            }
            transport.songZeroMs += static_cast<uint32_t>(passMs);
            // A tempo set during the pass that ended holds for every later pass whole.
            if (transport.loopTempoPending) {
                transport.loopTempoPending = false;
                const int32_t origin = timebase::playOriginTick();
                timebase::insertSegment(origin, timebase::ticksToMs(origin),
                                        transport.loopTempoBpm);
            }
            metronomeCursor_ = metronomeList().headIndex();
            transport.loopEntryOffset = 0;
            if (++passes >= kMaxPassesPerCycle) {
                wakeAt(now + 1);
                break;
            }
        }
    }
    wakeForClick();
}

void PlayerCycle::stop() {
    engine::Transport& transport = engine::ownTransport();
    allNotesOff();
    playQueue().clear();
    loopCursor_ = kNoNode;
    metronomeCursor_ = kNoNode;
    transport.songZeroMs = 0;
    transport.playState = engine::kIdle;
}

uint32_t PlayerCycle::dueMs(int64_t time) const {
    return engine::instance().transport.songZeroMs +
           static_cast<uint32_t>(timebase::msFromOrigin(time));
}

uint32_t PlayerCycle::clickDueMs() const {
    // Clicks count from the origin too; in a loop they follow the music's pass, which may begin
    // inside the loop.
    return dueMs(metronomeOffset_ + metronomeList()[metronomeCursor_].time);
}

bool PlayerCycle::clickPending(uint32_t now) const {
    return engine::instance().metronome.mode == song::kMetronomeSounding &&
           metronomeCursor_ != kNoNode && clickBudget_ > 0 && reached(now, clickDueMs());
}

void PlayerCycle::metronomeStep(uint32_t now) {
    if (metronomeCursor_ == kNoNode) return;
    if (engine::instance().metronome.mode == song::kMetronomeSounding) {
        if (clickBudget_ > 0 && reached(now, clickDueMs())) {
            send(metronomeList()[metronomeCursor_]);
            advanceMetronome();
        }
        return;
    }
    while (clickBudget_ > 0 && reached(now, clickDueMs()))
        advanceMetronome();
}

void PlayerCycle::advanceMetronome() {
    --clickBudget_;
    const NodeList& clicks = metronomeList();
    metronomeCursor_ = clicks[metronomeCursor_].next;
    // The list repeats at once, so the click after the turn is not a cycle late.
    if (metronomeCursor_ == kNoNode) {
        metronomeCursor_ = clicks.headIndex();
        metronomeOffset_ += kMetronomeRepeatTicks;
    }
}

void PlayerCycle::wakeForClick() {
    if (engine::instance().metronome.mode == song::kMetronomeSounding &&
        metronomeCursor_ != kNoNode)
        wakeAt(clickDueMs());
}

void PlayerCycle::wakeAt(uint32_t ms) {
    if (static_cast<int32_t>(ms - wake_) < 0) wake_ = ms;
}

void PlayerCycle::send(const QueueNode& node) {
    if (node.status >= song::kSystemExclusive) return;
    const bool muted = node.track >= 1 && node.track <= kMutableTracks &&
                       (engine::instance().transport.mutedTrackMask >> (node.track - 1) & 1u) != 0;
    // Whether a note goes out is decided here: a muted track's note-off that ends a note it
    // sent before the mute goes out.
    if (!passTrackNote(node.track, node.status, node.data1, node.data2, muted)) return;
    output_.send(node.status, node.data1, node.data2, false);
}

void PlayerCycle::allNotesOff() {
    output_.allNotesOff();
    forgetTrackNotes();
}

namespace {

constexpr uint64_t kNsPerMs = 1000000;

// The deadline of the next cycle: the millisecond the cycle asked for, on the clock's scale.
uint64_t nextDeadlineNs(uint64_t nowNs, const CycleResult& result) {
    const auto now = static_cast<uint32_t>(nowNs / kNsPerMs);
    const auto ahead = static_cast<int32_t>(result.wakeMs - now);
    return nowNs - nowNs % kNsPerMs + static_cast<uint64_t>(ahead) * kNsPerMs;
}

// The task's cycles as a clock that moves only when asked (the render's) runs them while the task
// sleeps: the same cycle at the same deadlines, without waking the task. Anything for the task's
// own loop to see (a message, an idle or stopped engine) hands the cycling back to it.
class SteppedPlayer final : public platform::SteppedCycle {
  public:
    SteppedPlayer(PlayerCycle& cycle, platform::MessageQueue& queue)
        : cycle_(cycle), queue_(queue) {}

    bool step(uint64_t nowNs, uint64_t* nextNs) override {
        const CycleResult result = cycle_.run(static_cast<uint32_t>(nowNs / kNsPerMs));
        while (const auto message = queue_.tryTake()) {
            // A wake asks only for a cycle, which the next step or the task's own loop runs.
            if (*message == platform::kQuitMessage) {
                quit_ = true;
                return false;
            }
        }
        if (result.engineStopped || result.idle) return false;
        *nextNs = nextDeadlineNs(nowNs, result);
        return true;
    }

    bool quit() const { return quit_; }

  private:
    PlayerCycle& cycle_;
    platform::MessageQueue& queue_;
    bool quit_ = false;
};

}  // namespace

void runPlayer(PlayerCycle& cycle, platform::MessageQueue& queue, platform::Clock& clock) {
    SteppedPlayer stepped(cycle, queue);
    for (;;) {
        const uint64_t nowNs = clock.nowNs();
        const auto now = static_cast<uint32_t>(nowNs / kNsPerMs);
        const CycleResult result = cycle.run(now);
        if (result.engineStopped) {
            while (queue.take() != platform::kQuitMessage) {
            }
            return;
        }
        bool woken = false;
        while (const auto message = queue.tryTake()) {
            if (*message == platform::kQuitMessage) return;
            woken = true;
        }
        // Idle cycles would only take and release the lock; wait for qxPlay's wake instead. A
        // wake taken just now may belong to a play that came after this cycle looked.
        if (result.idle && !woken) {
            if (queue.take() == platform::kQuitMessage) return;
            continue;
        }
        // Handed back with the engine idle or stopped, the cycle runs once more at the same
        // time, which sends nothing again.
        clock.sleepSteppedUntilNs(nextDeadlineNs(nowNs, result), stepped);
        if (stepped.quit()) return;
    }
}

namespace {

// The running task's queue, for wakePlayer; cleared before the task ends, so that the queue is
// never used after its owner deleted it.
std::mutex runningQueueMutex;
platform::MessageQueue* runningQueue = nullptr;

}  // namespace

void playerTaskMain(platform::MessageQueue& queue) {
    // Named so that profilers and the timing benchmark can tell it from the other threads.
    pthread_setname_np(pthread_self(), "quill-player");
    platform::requestRealtimePriority();
    {
        std::lock_guard<std::mutex> guard(runningQueueMutex);
        runningQueue = &queue;
    }
    PlayerCycle cycle(deviceOutput());
    runPlayer(cycle, queue, platform::engineClock());
    std::lock_guard<std::mutex> guard(runningQueueMutex);
    runningQueue = nullptr;
}

void wakePlayer() {
    std::lock_guard<std::mutex> guard(runningQueueMutex);
    if (runningQueue != nullptr) runningQueue->post(kWakeMessage);
}

}  // namespace playback
