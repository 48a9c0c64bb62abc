// The Lingo method table of quillXtra, registered in two pieces that registration joins.
#pragma once

#include <cstdint>

namespace sequencer {

// The header and the global methods; then the child object methods.
inline constexpr int32_t kMethodTablePieceCount = 2;
extern const char* const kMethodTablePieces[kMethodTablePieceCount];

// Selectors of the methods that the frame treats specially.
inline constexpr int32_t kSelectorGetMIDIIn = 3;
inline constexpr int32_t kMethodCount = 51;

}  // namespace sequencer
