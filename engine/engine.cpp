#include "engine/engine.h"

#include <atomic>
#include <new>

namespace engine {
namespace {

// Created by the engine start, deleted with the Xtra's own instance. Threads that take it (the
// tasks, the MIDI callbacks) start after it exists and end before it goes.
std::atomic<platform::RecursiveLock*> engineLock{nullptr};

}  // namespace

Engine& instance() {
    static Engine* const engine = new Engine;
    return *engine;
}

void resetEngine() {
    Engine& engine = instance();
    engine.~Engine();
    new (&engine) Engine;
}

void createEngineLock() {
    if (engineLock.load() != nullptr) return;
    engineLock.store(new (std::nothrow) platform::RecursiveLock);
}

void deleteEngineLock() {
    delete engineLock.exchange(nullptr);
}

void enterEngineLock() {
    if (platform::RecursiveLock* lock = engineLock.load()) lock->enter();
}

void leaveEngineLock() {
    if (platform::RecursiveLock* lock = engineLock.load()) lock->leave();
}

}  // namespace engine
