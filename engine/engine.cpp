#include "engine/engine.h"

#include <atomic>
#include <new>

namespace engine {
namespace {

// Created by the engine start, deleted with the Xtra's own instance. Threads that take it (the
// tasks, the MIDI callbacks) start after it exists and end before it goes.
std::atomic<platform::RecursiveLock*> engineLock{nullptr};

Engine& record() {
    static Engine* const engine = new Engine;
    return *engine;
}

}  // namespace

const Engine& instance() {
    return record();
}

Lifetime& ownLifetime() {
    return record().lifetime;
}
Devices& ownDevices() {
    return record().devices;
}
FileReader& ownFileReader() {
    return record().reader;
}
TempoChanges& ownTempoChanges() {
    return record().tempo;
}
Transport& ownTransport() {
    return record().transport;
}
Metronome& ownMetronome() {
    return record().metronome;
}
EngineTasks& ownTasks() {
    return record().tasks;
}

void requestStop() {
    record().transport.playState = kStopping;
}

void requestTrackMute(int32_t track, bool muted) {
    if (track < 1 || track > 32) return;
    const uint32_t bit = 1u << (track - 1);
    uint32_t& mask = record().transport.mutedTrackMask;
    mask = muted ? (mask | bit) : (mask & ~bit);
}

void requestChannelOneProgram(int32_t program) {
    record().devices.lastProgramChannel1 = program;
}

void requestLoopTempo(int32_t bpm) {
    record().transport.loopTempoPending = true;
    record().transport.loopTempoBpm = bpm;
}

void resetEngine() {
    Engine& engine = record();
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
