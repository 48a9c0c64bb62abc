// Starting and stopping the engine's two background tasks, each with its own message queue.
#include <memory>

#include "engine/engine.h"
#include "platform/task.h"
#include "playback/notifier_task.h"
#include "playback/playback_methods.h"
#include "playback/player_task.h"

namespace playback {

namespace {

engine::EngineTasks& engineTasks() {
    return engine::ownTasks();
}

void stopTask(engine::EngineTask& engineTask) {
    if (!engineTask.task) return;
    engineTask.queue->post(platform::kQuitMessage);
    engineTask.task->join();
    engineTask.task.reset();
    engineTask.queue.reset();
}

}  // namespace

namespace {

// Set once a task could not be started; the engine then plays nothing.
bool tasksFailed = false;

}  // namespace

void startEngineTasks(InstanceRecord& script) {
    engine::EngineTasks& tasks = engineTasks();
    if (!tasks.notifier.task) {
        NotifierHost host = acquireNotifierHost(script);
        try {
            tasks.notifier.queue = std::make_unique<platform::MessageQueue>();
            platform::MessageQueue* queue = tasks.notifier.queue.get();
            tasks.notifier.task = std::make_unique<platform::Task>(
                [host, queue] { notifierTaskMain(host, *queue); }, queue);
        } catch (...) {
            releaseNotifierHost(host);
            tasks.notifier.queue.reset();
            tasksFailed = true;
        }
    }
    if (!tasks.player.task) {
        try {
            tasks.player.queue = std::make_unique<platform::MessageQueue>();
            platform::MessageQueue* queue = tasks.player.queue.get();
            tasks.player.task =
                std::make_unique<platform::Task>([queue] { playerTaskMain(*queue); }, queue);
        } catch (...) {
            tasks.player.queue.reset();
            tasksFailed = true;
        }
    }
}

bool engineTasksFailed() {
    return tasksFailed;
}

void stopEngineTasks() {
    engine::EngineTasks& tasks = engineTasks();
    stopTask(tasks.notifier);
    stopTask(tasks.player);
}

}  // namespace playback
