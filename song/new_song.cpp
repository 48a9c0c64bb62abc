// "new object me, integer tracks": makes the instance a song with its first tracks.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/song_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {
namespace {

constexpr int32_t kDefaultVolume = 127;
// As many tracks as a MIDI file can hold; a larger count would only exhaust memory.
constexpr int32_t kMaxNewTracks = 65535;

}  // namespace

HostResult newSong(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    const int32_t count = m.lingo.toInt(m.arg(2), 1);
    HostResult result = count > kMaxNewTracks ? BadArgumentResult : moa::kOk;
    for (int32_t i = 0; result == moa::kOk && i < count; ++i)
        result = appendTrack(m.song, kDefaultVolume, 0, 0, i % kMidiChannels + 1, nullptr);
    // The host has made the child object either way: from now on it is a song, and destroying
    // it must not end the process.
    instance.isXtraInstance = 0;
    m.song.isPlayingSong = 0;
    m.song.lastEventTick = 0;
    return result;
}

}  // namespace song
