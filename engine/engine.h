// The sequencer engine: its one process-wide record and its one lock.
//
// The record holds, guarded by EngineLock: start and lifetime, the device layer's values, its
// MidiIO and the input ring, the reader's state, the transport, the metronome, the play queue
// and the metronome list, and the two background tasks, in parts that each have one owner among
// the layers above (below). The tempo map is the time base's own (timebase/tempo_map.h), under
// the same lock.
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
    int32_t timeMs;    // ms since Lifetime::startMs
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

// The record's parts, each written by its owner alone (named at each part; the owner check,
// cmake/engine_owners.cmake, holds the build to it). Every layer reads every part through
// instance(), which is const; an owner writes its part through that part's own...() function. A
// layer above an owner asks for a change through the owner's functions; a layer below it, which
// cannot call up, through one of the requests after the record.

// Engine start and lifetime. Owners: the engine start (sequencer/engine_start.cpp) and the
// shutdown (playback/engine_shutdown.cpp).
struct Lifetime {
    bool started = false;
    bool running = true;
    uint32_t startMs = 0;
};

// The device layer's values, the live input and the device layer's own record. Owner: playback/.
struct Devices {
    bool midiActive = true;
    double outputVolume = 1.0;
    double inputVolume = 1.0;
    bool thruEnabled = false;
    int32_t selectedOutput = 0;
    // Sent again on channel 1 after every change of output.
    int32_t lastProgramChannel1 = 0;
    // The channel set-up sent since the last qxPlay (playback/channel_setup.h).
    std::array<ChannelSetup, kMidiChannels> channelSetup{};
    InputRingEntry inputRing[kInputRingSize] = {};
    int32_t writeIndex = -1;
    int32_t readIndex = -1;
    bool inputWaitingEnabled = false;
    MidiIO midi;
};

// The MIDI file reader and its conversion. Owner: timebase/.
struct FileReader {
    // Set by the host program alone (timebase/file_channels.h, read at the engine start), never by
    // a script: a file's channel 1 stays channel 1 instead of moving to channel 16.
    bool keepsChannelOne = false;
    // Set the same way: each channel message keeps its own channel, program changes and bank
    // selects stay events, and a track starts at a channel's default volume.
    bool keepsEventsAsWritten = false;
    int16_t fileDivision = 0;
    uint8_t runningStatus = 0;
    uint32_t controllerFilterMask = 0;
};

// The playing tempo's changes. Owner: timebase/.
struct TempoChanges {
    uint32_t lastChangeMs = 0;
};

// The transport, written by qxPlay and qxStop and moved by the player task, and the play
// queue. Owner: playback/.
struct Transport {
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
    NodeList playQueue;
};

// The metronome's settings and its list. Owner: playback/.
struct Metronome {
    int32_t mode = 0;
    int32_t note = 60;
    int32_t velocity = 100;
    int32_t channel = 10;
    NodeList list;
};

struct Engine {
    Lifetime lifetime;
    Devices devices;
    FileReader reader;
    TempoChanges tempo;
    Transport transport;
    Metronome metronome;
    EngineTasks tasks;  // the start and the shutdown (playback/engine_tasks.cpp)
};

// The one engine of the process, to read. Never destroyed: a process that ends without a
// shutdown must not join running tasks, and backend threads may still deliver callbacks while it
// exits.
const Engine& instance();

// Each part to write, for its owner alone.
Lifetime& ownLifetime();
Devices& ownDevices();
FileReader& ownFileReader();
TempoChanges& ownTempoChanges();
Transport& ownTransport();
Metronome& ownMetronome();
EngineTasks& ownTasks();

// What a layer below an owner may ask of its part (a layer above calls the owner's own
// functions instead). Caller holds EngineLock.
// The transport stops what it plays: the player task sees the request on its next pass.
void requestStop();
// A track of the live mask (1 to 32) is muted or heard again at once.
void requestTrackMute(int32_t track, bool muted);
// The program that channel 1 was given live, sent again after a change of output.
void requestChannelOneProgram(int32_t program);
// A tempo set while looping, laid over the whole loop when the pass turns.
void requestLoopTempo(int32_t bpm);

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
