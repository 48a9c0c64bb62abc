#include "sequencer/handler_table.h"

#include "playback/playback_methods.h"
#include "song/song_methods.h"
#include "timebase/timebase_methods.h"

namespace sequencer {

// Indexed by selector, in the order of the method table's lines.
const frame::MethodHandler kHandlers[kMethodCount] = {
    &song::newSong,                     // 0 new
    &playback::qxSendMIDI,              // 1
    &playback::qxFlushMIDIIn,           // 2
    &playback::qxGetMIDIIn,             // 3
    &playback::qxSetMetronomeChan,      // 4
    &playback::qxSetMetronomeNote,      // 5
    &playback::qxSetMetronomeVelocity,  // 6
    &playback::qxSetMetronome,          // 7
    &playback::qxSendInputWaiting,      // 8
    &playback::qxGetEternalTick,        // 9
    &playback::qxGetOutputList,         // 10
    &playback::qxSetOutput,             // 11
    &playback::qxSetMIDIThruState,      // 12
    &playback::qxGetState,              // 13
    &playback::qxPanic,                 // 14
    &playback::vnmSetInputVolume,       // 15
    &playback::vnmSetOutputVolume,      // 16
    &playback::vnmGetInputVolume,       // 17
    &playback::vnmGetOutputVolume,      // 18
    &playback::vnmShutDown,             // 19
    &playback::vnmGetNumInputs,         // 20
    &playback::vnmFilterEvents,         // 21
    &song::qxBuildTrack,                // 22
    &song::qxCreateTrack,               // 23
    &song::qxGetTrackCount,             // 24
    &song::qxGetTrackName,              // 25
    &song::qxGetTrackChannel,           // 26
    &song::qxMergeTracks,               // 27
    &song::qxGetTrack,                  // 28
    &song::qxClearTrack,                // 29
    &song::qxSetTrackMute,              // 30
    &song::qxDeleteTrack,               // 31
    &song::qxSetTrackVolume,            // 32
    &timebase::qxOpenSMF,               // 33
    &timebase::qxSaveSMF,               // 34
    &song::qxCreatePart,                // 35
    &song::qxJoinParts,                 // 36
    &playback::qxGetTick,               // 37
    &timebase::qxGetLastEvent,          // 38
    &timebase::qxSetLocatorL,           // 39
    &timebase::qxSetLocatorR,           // 40
    &timebase::qxSetLoopState,          // 41
    &timebase::qxSetTempo,              // 42
    &song::qxSetTrackInstrument,        // 43
    &timebase::qxGetTempoList,          // 44
    &timebase::qxGetTimeSignList,       // 45
    &timebase::qxSetTimeSign,           // 46
    &playback::qxPlay,                  // 47
    &playback::qxStop,                  // 48
    &song::qxGetTrackInstrument,        // 49
    &timebase::qxGetLoopState,          // 50
};

}  // namespace sequencer
