// Starting and stopping the engine's two background tasks, each with its own message queue.
#include <memory>

#include "platform/task.h"
#include "playback/notifier_task.h"
#include "playback/playback_methods.h"
#include "playback/player_task.h"

namespace playback {

namespace {

struct EngineTask {
    std::unique_ptr<platform::MessageQueue> queue;
    std::unique_ptr<platform::Task> task;
};

struct EngineTasks {
    EngineTask notifier;
    EngineTask player;
};

EngineTasks& engineTasks() {
    // Never destroyed: a process that ends without a shutdown must not join running tasks.
    static EngineTasks* tasks = new EngineTasks;
    return *tasks;
}

void stopTask(EngineTask& engineTask) {
    if (!engineTask.task) return;
    engineTask.queue->post(platform::kQuitMessage);
    engineTask.task->join();
    engineTask.task.reset();
    engineTask.queue.reset();
}

}  // namespace

void startEngineTasks(ScriptInstance& script) {
    EngineTasks& tasks = engineTasks();
    if (!tasks.notifier.task) {
        tasks.notifier.queue = std::make_unique<platform::MessageQueue>();
        platform::MessageQueue* queue = tasks.notifier.queue.get();
        NotifierHost host = acquireNotifierHost(script);
        tasks.notifier.task = std::make_unique<platform::Task>(
            [host, queue] { notifierTaskMain(host, *queue); }, queue);
    }
    if (!tasks.player.task) {
        tasks.player.queue = std::make_unique<platform::MessageQueue>();
        platform::MessageQueue* queue = tasks.player.queue.get();
        tasks.player.task =
            std::make_unique<platform::Task>([queue] { playerTaskMain(*queue); }, queue);
    }
}

void stopEngineTasks() {
    EngineTasks& tasks = engineTasks();
    stopTask(tasks.notifier);
    stopTask(tasks.player);
}

}  // namespace playback
