// The MIDI device layer: outputs (the internal synthesizer first), the input ring, thru, and the
// one send path. Every operation expects EngineLock held unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/midi/midi_backend.h"

namespace playback {

void openMidi();
void closeDevices();
int32_t outputCount();
int32_t inputCount();
std::optional<std::string> outputName(uint16_t index);
void selectOutput(int32_t n);
// A note-off for every note sounding on the current output (each note-on sent to it and not yet
// ended), then all notes off and reset all controllers on each of the 16 channels.
void allNotesOff();
// Forgets the notes sounding on the output without sending anything (the output closes).
void forgetSoundingNotes();
// Waits, a bounded time, until what was sent to the current output has left: rendered by the
// synthesizer or handed to the destination by the backend. Before the output moves or closes.
void flushOutput();
// Before a song plays: the synthesizer, when it is the output, has its SoundFont loaded (it
// waits for the load), so that the song's first notes are not late; voices is what the song
// keeps sounding on average, for a render's choice of lanes.
// False when the synthesizer's SoundFont could not be loaded because memory ran out.
bool prepareOutput(double voices);
// Tells the synthesizer where the song's time origin falls (engine-clock ms, near now).
void markSongStart(uint32_t startMs);
// The one send path for everything the sequencer emits. skipNotes drops note-on and note-off
// messages (muted tracks).
void sendShortMessage(int32_t status, int32_t data1, int32_t data2, bool skipNotes);
int32_t sendToDevice(int32_t status, int32_t data1, int32_t data2, double scale);

// Opening, scanning and closing. openDevices and scanDevices return a platform status (0 success).
int32_t openDevices();
int32_t scanDevices();
void closeInputs();
// Rescans when the number of sources or destinations differs from the last scan, or the
// synthesizer's sound server went away (the synthesizer then leaves the outputs).
void refreshDevices();
// Destroys the closed layer's backend, which joins its delivery threads. Without EngineLock:
// a delivery may be waiting for the lock to find the layer closed.
void releaseBackend();
// Clears midiActive (and what the callbacks test before they take EngineLock): from then on the
// platform callbacks do nothing.
void deactivateMidi();

// Output routing by 0-based output index.
void useOutputIndex(uint16_t index);
void releaseOutput();

// The platform callbacks. They take EngineLock themselves.
void onInputPackets(const platform::midi::PacketList& packets, void* connectionRef, void* portRef);
void onSetupChanged(void* ref);
// The synthesizer's sound server went away (called on a thread of the synthesizer's own).
void onSynthesizerLost();

}  // namespace playback
