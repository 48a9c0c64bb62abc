// The sequencer engine: its one process-wide record and its one lock.
//
// The record holds, guarded by EngineLock: start and lifetime, the device layer's values, its
// MidiIO and the input ring, the reader's state, the transport, the metronome, the play queue
// and the metronome list, and the two background tasks. The layers above act on it: the device
// layer, the queue builder and the player in playback/, the start in sequencer/. The tempo map
// is the time base's own (timebase/tempo_map.h), under the same lock.
//
// The folder sits under song/ and above platform/, so every layer of the sequencer reaches the
// engine and the utility bundle, which links only the frame, carries none of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/midi_io_state.h"
#include "engine/node_list.h"
#include "platform/lock.h"
#include "platform/task.h"

namespace engine {

enum PlayState : int32_t { kIdle = 0, kStarting = 1, kPlaying = 2, kStopping = 3 };

// What a channel of the output was last told of its instrument and level: bank select (both
// halves), program and volume; -1 where nothing was sent since the set-up was last cleared.
struct ChannelSetup {
    int16_t bankMsb = -1;
    int16_t bankLsb = -1;
    int16_t program = -1;
    int16_t volume = -1;
};

// The notes of each mutable track, per channel and key: those the player sent that still sound
// and those a mute dropped (playback/track_notes.h). Counts saturate at 255.
inline constexpr size_t kTrackNoteSlots = 32 * kMidiChannels * 128;
struct TrackNotes {
    std::array<uint8_t, kTrackNoteSlots> sent{};
    std::array<uint8_t, kTrackNoteSlots> dropped{};
    bool any = false;  // some count is not 0
};

struct InputRingEntry {
    int32_t timeMs;    // ms since engineStartMs
    uint32_t message;  // status | data1 << 8 | data2 << 16
};

inline constexpr int32_t kInputRingSize = 1024;

// A background task with its own message queue, which carries the quit message in.
struct EngineTask {
    std::unique_ptr<platform::MessageQueue> queue;
    std::unique_ptr<platform::Task> task;
};

struct EngineTasks {
    EngineTask notifier;
    EngineTask player;
};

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
    // The channel set-up sent since the last qxPlay (playback/channel_setup.h).
    std::array<ChannelSetup, kMidiChannels> channelSetup{};
    InputRingEntry inputRing[kInputRingSize] = {};
    int32_t writeIndex = -1;
    int32_t readIndex = -1;

    // Live MIDI.
    bool inputWaitingEnabled = false;

    // MIDI file reader and conversion.
    // Set by the host program alone (timebase/file_channels.h, read at the engine start), never by
    // a script: a file's channel 1 stays channel 1 instead of moving to channel 16.
    bool readerKeepsChannelOne = false;
    // Set the same way: each channel message keeps its own channel, program changes and bank
    // selects stay events, and a track starts at a channel's default volume.
    bool readerKeepsEventsAsWritten = false;
    int16_t fileDivision = 0;
    uint8_t runningStatus = 0;
    uint32_t controllerFilterMask = 0;

    // Tempo.
    uint32_t lastTempoChangeMs = 0;

    // Transport, written by qxPlay and moved by the player task.
    int32_t playState = kIdle;
    // The engine-clock ms at which the play's origin tick plays (in a loop: of the current pass).
    uint32_t songZeroMs = 0;
    int32_t startTick = 0;
    bool loopActive = false;
    int32_t loopEndTick = 0;
    int32_t loopEntryOffset = 0;
    int32_t prerollMs = 0;
    // A play without position starts at its earliest event: queue time 0 is this song tick
    // after startTick.
    int32_t playShift = 0;
    // A tempo set while looping: the player lays it over the whole loop when the pass turns.
    bool loopTempoPending = false;
    int32_t loopTempoBpm = 0;
    uint32_t mutedTrackMask = 0;
    TrackNotes trackNotes;

    // Metronome.
    int32_t metronomeMode = 0;
    int32_t metronomeNote = 60;
    int32_t metronomeVelocity = 100;
    int32_t metronomeChannel = 10;

    NodeList playQueue;
    NodeList metronomeList;
    MidiIO midi;
    EngineTasks tasks;
};

// The one engine of the process. Never destroyed: a process that ends without a shutdown must
// not join running tasks, and backend threads may still deliver callbacks while it exits.
Engine& instance();

// A fresh engine in place of the old one, for tests: only while no task runs and the device
// layer is released. EngineLock is not touched.
void resetEngine();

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
