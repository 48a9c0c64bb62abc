// The Lingo method table of quillXtra: every line of the registered text, each method with its
// handler. It is registered in two pieces that registration joins: the header and the global
// methods, then the child object methods.
#pragma once

#include <cstdint>

#include "frame/method_table.h"
#include "playback/playback_methods.h"
#include "song/song_methods.h"
#include "timebase/timebase_methods.h"

namespace sequencer {

// clang-format off
inline constexpr frame::MethodLine kMethodLines[] = {
    {"xtra quillXtra -- this Xtra replaces quillXtra functionality for Vantor music products"},
    {"new object me, integer tracks", &song::newSong},
    {"-- MIDI Global methods --"},
    {"* qxSendMIDI list event", &playback::qxSendMIDI},
    {"* qxFlushMIDIIn", &playback::qxFlushMIDIIn},
    {"* qxGetMIDIIn", &playback::qxGetMIDIIn},
    {"* qxSetMetronomeChan integer channel", &playback::qxSetMetronomeChan},
    {"* qxSetMetronomeNote integer noteNum", &playback::qxSetMetronomeNote},
    {"* qxSetMetronomeVelocity integer velo", &playback::qxSetMetronomeVelocity},
    {"* qxSetMetronome integer state", &playback::qxSetMetronome},
    {"* qxSendInputWaiting integer activate", &playback::qxSendInputWaiting},
    {"* qxGetEternalTick", &playback::qxGetEternalTick},
    {"* qxGetOutputList", &playback::qxGetOutputList},
    {"* qxSetOutput integer outputNumber", &playback::qxSetOutput},
    {"* qxSetMIDIThruState integer state", &playback::qxSetMIDIThruState},
    {"* qxGetState", &playback::qxGetState},
    {"* qxPanic", &playback::qxPanic},
    {"* vnmSetInputVolume double volume", &playback::vnmSetInputVolume},
    {"* vnmSetOutputVolume double volume", &playback::vnmSetOutputVolume},
    {"* vnmGetInputVolume", &playback::vnmGetInputVolume},
    {"* vnmGetOutputVolume", &playback::vnmGetOutputVolume},
    {"* vnmShutDown", &playback::vnmShutDown},
    {"* vnmGetNumInputs", &playback::vnmGetNumInputs},
    {"* vnmFilterEvents integer set, integer bitmask", &playback::vnmFilterEvents},
    {"-- MIDI Child object methods --", frame::kNewPiece},
    {"qxBuildTrack object mySong, integer trackNum, list partList", &song::qxBuildTrack},
    {"qxCreateTrack object mySong", &song::qxCreateTrack},
    {"qxGetTrackCount object mySong", &song::qxGetTrackCount},
    {"qxGetTrackName object mySong, integer trackNum", &song::qxGetTrackName},
    {"qxGetTrackChannel object mySong, integer trackNum", &song::qxGetTrackChannel},
    {"qxMergeTracks object mySong, integer fromTrack, integer toTrack", &song::qxMergeTracks},
    {"qxGetTrack object mySong, integer trackNum", &song::qxGetTrack},
    {"qxClearTrack object mySong, integer trackNum", &song::qxClearTrack},
    {"qxSetTrackMute object mySong, integer trackNum, integer muteState", &song::qxSetTrackMute},
    {"qxDeleteTrack object mySong, integer trackNum", &song::qxDeleteTrack},
    {"qxSetTrackVolume object mySong, integer trackNum, integer volume", &song::qxSetTrackVolume},
    {"qxOpenSMF object mySong, string filePath", &timebase::qxOpenSMF},
    {"qxSaveSMF object mySong, string filePath", &timebase::qxSaveSMF},
    {"qxCreatePart object mySong, integer trackNum, any startPosition, list eventList", &song::qxCreatePart},
    {"qxJoinParts object mySong, integer fromPartID, integer toPartID", &song::qxJoinParts},
    {"qxGetTick object mySong", &playback::qxGetTick},
    {"qxGetLastEvent object mySong, symbol format", &timebase::qxGetLastEvent},
    {"qxSetLocatorL object mySong, any leftPos", &timebase::qxSetLocatorL},
    {"qxSetLocatorR object mySong, any rightPos", &timebase::qxSetLocatorR},
    {"qxSetLoopState object mySong, integer loopCount", &timebase::qxSetLoopState},
    {"qxSetTempo object mySong, any tempo", &timebase::qxSetTempo},
    {"qxSetTrackInstrument object mySong, integer trackNum, integer programNumber", &song::qxSetTrackInstrument},
    {"qxGetTempoList object mySong", &timebase::qxGetTempoList},
    {"qxGetTimeSignList object mySong", &timebase::qxGetTimeSignList},
    {"qxSetTimeSign object mySong, list timeSignList", &timebase::qxSetTimeSign},
    {"qxPlay *", &playback::qxPlay},
    {"qxStop object mySong", &playback::qxStop},
    {"qxGetTrackInstrument object mySong, integer trackID", &song::qxGetTrackInstrument},
    {"qxGetLoopState object mySong", &timebase::qxGetLoopState},
};
// clang-format on

using MethodTable = frame::MethodTable<kMethodLines>;

inline constexpr int32_t kMethodCount = 51;
static_assert(MethodTable::methodCount == kMethodCount);
static_assert(MethodTable::pieceCount == 2);

// Selectors of the methods that the frame treats specially.
inline constexpr int32_t kSelectorGetMIDIIn = MethodTable::selectorOf("qxGetMIDIIn");
static_assert(kSelectorGetMIDIIn == 3);

}  // namespace sequencer
