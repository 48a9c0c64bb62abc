// The MIDI device layer: outputs (the internal synthesizer first), the input ring, thru, and the
// one send path. Every operation expects EngineLock held unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "song/live_output.h"  // sendShortMessage

namespace playback {

void openMidi();
void closeDevices();
int32_t outputCount();
int32_t inputCount();
std::optional<std::string> outputName(uint16_t index);
void selectOutput(int32_t n);
void allNotesOff();
int32_t sendToDevice(int32_t status, int32_t data1, int32_t data2, double scale);

}  // namespace playback
