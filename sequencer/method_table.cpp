#include "sequencer/method_table.h"

namespace sequencer {
namespace {

// A method's selector is its 0-based position among the method lines; the header and the two
// comment lines do not count.
constexpr const char* kGlobalMethods =
    "xtra quillXtra -- this Xtra replaces quillXtra functionality for Vantor music products\n"
    "new object me, integer tracks\n"
    "-- MIDI Global methods --\n"
    "* qxSendMIDI list event\n"
    "* qxFlushMIDIIn\n"
    "* qxGetMIDIIn\n"
    "* qxSetMetronomeChan integer channel\n"
    "* qxSetMetronomeNote integer noteNum\n"
    "* qxSetMetronomeVelocity integer velo\n"
    "* qxSetMetronome integer state\n"
    "* qxSendInputWaiting integer activate\n"
    "* qxGetEternalTick\n"
    "* qxGetOutputList\n"
    "* qxSetOutput integer outputNumber\n"
    "* qxSetMIDIThruState integer state\n"
    "* qxGetState\n"
    "* qxPanic\n"
    "* vnmSetInputVolume double volume\n"
    "* vnmSetOutputVolume double volume\n"
    "* vnmGetInputVolume\n"
    "* vnmGetOutputVolume\n"
    "* vnmShutDown\n"
    "* vnmGetNumInputs\n"
    "* vnmFilterEvents integer set, integer bitmask\n";

constexpr const char* kChildMethods =
    "-- MIDI Child object methods --\n"
    "qxBuildTrack object mySong, integer trackNum, list partList\n"
    "qxCreateTrack object mySong\n"
    "qxGetTrackCount object mySong\n"
    "qxGetTrackName object mySong, integer trackNum\n"
    "qxGetTrackChannel object mySong, integer trackNum\n"
    "qxMergeTracks object mySong, integer fromTrack, integer toTrack\n"
    "qxGetTrack object mySong, integer trackNum\n"
    "qxClearTrack object mySong, integer trackNum\n"
    "qxSetTrackMute object mySong, integer trackNum, integer muteState\n"
    "qxDeleteTrack object mySong, integer trackNum\n"
    "qxSetTrackVolume object mySong, integer trackNum, integer volume\n"
    "qxOpenSMF object mySong, string filePath\n"
    "qxSaveSMF object mySong, string filePath\n"
    "qxCreatePart object mySong, integer trackNum, any startPosition, list eventList\n"
    "qxJoinParts object mySong, integer fromPartID, integer toPartID\n"
    "qxGetTick object mySong\n"
    "qxGetLastEvent object mySong, symbol format\n"
    "qxSetLocatorL object mySong, any leftPos\n"
    "qxSetLocatorR object mySong, any rightPos\n"
    "qxSetLoopState object mySong, integer loopCount\n"
    "qxSetTempo object mySong, any tempo\n"
    "qxSetTrackInstrument object mySong, integer trackNum, integer programNumber\n"
    "qxGetTempoList object mySong\n"
    "qxGetTimeSignList object mySong\n"
    "qxSetTimeSign object mySong, list timeSignList\n"
    "qxPlay *\n"
    "qxStop object mySong\n"
    "qxGetTrackInstrument object mySong, integer trackID\n"
    "qxGetLoopState object mySong\n";

}  // namespace

const char* const kMethodTablePieces[kMethodTablePieceCount] = {kGlobalMethods, kChildMethods};

}  // namespace sequencer
