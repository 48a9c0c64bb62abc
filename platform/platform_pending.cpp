// Placeholders until the platform layer lands. Delete each entry when it is implemented.
#include "platform/clock.h"
#include "platform/midi/midi_backend.h"
#include "platform/synth/synth_graph.h"
#include "platform/task.h"

namespace platform {

Clock& systemClock() {
    struct Null : Clock {
        uint64_t nowNs() override { return 0; }
        void sleepUntilNs(uint64_t) override {}
    };
    static Null clock;
    return clock;
}
Clock& engineClock() { return systemClock(); }
void setEngineClock(Clock*) {}
void sleepMs(uint32_t) {}

void MessageQueue::post(int32_t message) {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back(message);
    ready_.notify_all();
}
std::optional<int32_t> MessageQueue::tryTake() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (messages_.empty()) return std::nullopt;
    int32_t m = messages_.front();
    messages_.pop_front();
    return m;
}
int32_t MessageQueue::take() {
    std::unique_lock<std::mutex> guard(mutex_);
    ready_.wait(guard, [this] { return !messages_.empty(); });
    int32_t m = messages_.front();
    messages_.pop_front();
    return m;
}
Task::Task(std::function<void()> body, MessageQueue* endQueue)
    : thread_([body = std::move(body), endQueue] {
          body();
          if (endQueue) endQueue->post(kEndNotice);
      }) {}
Task::~Task() { join(); }
void Task::join() {
    if (thread_.joinable()) thread_.join();
}
bool requestRealtimePriority() { return false; }

}  // namespace platform

namespace platform::midi {
std::unique_ptr<MidiBackend> createBackend(std::string_view) { return nullptr; }
std::unique_ptr<MidiBackend> createBackendFromEnvironment() { return nullptr; }
}  // namespace platform::midi

namespace platform::synth {
SynthSettings settingsFromEnvironment() { return {}; }
std::unique_ptr<SynthGraph> createSynthGraph(const SynthSettings&) { return nullptr; }
}  // namespace platform::synth
