// The player task: its cycle is a function of the time it is given; the task only drives it.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/task.h"
#include "playback/play_queue.h"

namespace playback {

// Timing of the cycle: playback begins 3 ms after the starting cycle and a cycle lasts 3 ms.
// Nothing waits inside a cycle: when an event or a click falls due before the cycle's end, the
// task sleeps until that millisecond and begins the next cycle there, so every event goes out on
// its own millisecond and EngineLock is never held while waiting.
inline constexpr uint32_t kStartOffsetMs = 3;
inline constexpr uint32_t kCycleMs = 3;
inline constexpr int32_t kMutableTracks = 32;

// Where the player's messages go: the device layer, or a recorder in tests.
class PlayerOutput {
  public:
    virtual ~PlayerOutput() = default;
    virtual void send(int32_t status, int32_t data1, int32_t data2, bool skipNotes) = 0;
    virtual void allNotesOff() = 0;
    // The song's time origin falls on the engine-clock millisecond startMs (a recording begins
    // there).
    virtual void songStartsAt(uint32_t startMs) { (void)startMs; }
};

// sendShortMessage and allNotesOff of the device layer.
PlayerOutput& deviceOutput();

struct CycleResult {
    uint32_t wakeMs;     // engine-clock ms at which the next cycle should begin
    bool engineStopped;  // the engine no longer runs: the task waits for its quit message
    bool idle;           // nothing to play: the task waits for a message instead of cycling
};

// Posted to the player's queue by qxPlay, so that an idle task starts its next cycle at once.
inline constexpr int32_t kWakeMessage = 3;

// The transport's state machine and dispatch, one cycle per call. Every call takes EngineLock
// for its whole length; the values here are the task's own.
class PlayerCycle {
  public:
    explicit PlayerCycle(PlayerOutput& output) : output_(output) {}

    // One cycle at engine-clock time now (ms).
    CycleResult run(uint32_t now);

    uint32_t playStartMs() const { return playStartMs_; }

  private:
    void start(uint32_t now);
    void dispatchQueue(uint32_t now);
    void dispatchLoop(uint32_t now);
    void stop();

    // The engine-clock ms of queue time t in the play (or the current loop pass).
    uint32_t dueMs(int64_t time) const;
    uint32_t clickDueMs() const;
    bool clickPending(uint32_t now) const;
    // Sends at most one due click; with the metronome off, due clicks pass silently so that
    // turning it on later does not bring back clicks of the past.
    void metronomeStep(uint32_t now);
    void advanceMetronome();
    void wakeForClick();
    void wakeAt(uint32_t ms);
    void send(const QueueNode& node);
    // The output's, and the tracks' notes are forgotten.
    void allNotesOff();

    PlayerOutput& output_;
    uint32_t playStartMs_ = 0;
    int64_t metronomeOffset_ = 0;
    // Indexes into the play queue and the metronome list.
    int32_t loopCursor_ = kNoNode;
    int32_t metronomeCursor_ = kNoNode;
    uint32_t wake_ = 0;
    int32_t clickBudget_ = 0;
};

// The task's loop: a cycle, a look for the quit message, a sleep until the cycle's wake time on
// clock (absolute deadline). While idle it waits for a message instead: a wake message makes it
// cycle again. Returns after the quit message.
void runPlayer(PlayerCycle& cycle, platform::MessageQueue& queue, platform::Clock& clock);

// The body of the player task: runs cycles until a quit message arrives on queue (or the
// engine stops running, in which case it waits for the quit message before it returns).
void playerTaskMain(platform::MessageQueue& queue);

// Wakes the running player task, if there is one (qxPlay, with EngineLock held).
void wakePlayer();

}  // namespace playback
