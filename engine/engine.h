// The sequencer engine's process-wide record and its one lock.
//
// Every scalar of the engine lives here, guarded by EngineLock: start and lifetime, the device
// layer's values and the input ring, the reader's state, the transport and the metronome. The
// native structures that belong to one subsystem (the tempo map, the play queue, the device
// layer's MidiIO) live in that subsystem and are guarded by the same lock.
//
// The folder sits under song/ and above platform/, so every layer of the sequencer reaches the
// engine and the utility bundle, which links only the frame, carries none of it.
#pragma once

#include <cstdint>

#include "platform/lock.h"

namespace engine {

enum PlayState : int32_t { kIdle = 0, kStarting = 1, kPlaying = 2, kStopping = 3 };

struct InputRingEntry {
    int32_t timeMs;    // ms since engineStartMs
    uint32_t message;  // status | data1 << 8 | data2 << 16
};

inline constexpr int32_t kInputRingSize = 1024;

struct Engine {
    // Engine start and lifetime.
    bool engineStarted = false;
    bool engineRunning = true;
    uint32_t engineStartMs = 0;

    // Device layer values.
    bool midiActive = true;
    double outputVolume = 1.0;
    double inputVolume = 1.0;
    bool thruEnabled = false;
    int32_t selectedOutput = 0;
    int32_t lastProgramChannel1 = 0;
    InputRingEntry inputRing[kInputRingSize] = {};
    int32_t writeIndex = -1;
    int32_t readIndex = -1;

    // Live MIDI.
    bool inputWaitingEnabled = false;

    // MIDI file reader and conversion.
    int16_t fileDivision = 0;
    uint8_t runningStatus = 0;
    uint32_t controllerFilterMask = 0;

    // Tempo.
    uint32_t lastTempoChangeMs = 0;

    // Transport, written by qxPlay and moved by the player task.
    int32_t playState = kIdle;
    uint32_t songZeroMs = 0;
    int32_t startTick = 0;
    bool loopActive = false;
    int32_t loopEndTick = 0;
    int32_t loopEntryOffset = 0;
    int32_t prerollMs = 0;
    uint32_t mutedTrackMask = 0;

    // Metronome.
    int32_t metronomeMode = 0;
    int32_t metronomeNote = 60;
    int32_t metronomeVelocity = 100;
    int32_t metronomeChannel = 10;
};

// The one engine of the process.
Engine& instance();

// EngineLock exists from the engine start until the Xtra's own instance is destroyed. Before and
// after, entering it does nothing: only the calling thread runs then.
void createEngineLock();
void deleteEngineLock();
void enterEngineLock();
void leaveEngineLock();

class EngineLockGuard {
  public:
    EngineLockGuard() { enterEngineLock(); }
    ~EngineLockGuard() { leaveEngineLock(); }
    EngineLockGuard(const EngineLockGuard&) = delete;
    EngineLockGuard& operator=(const EngineLockGuard&) = delete;
};

}  // namespace engine
