// The three track setters: mute, volume and program, each with its immediate effect on the output.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/live_output.h"
#include "song/method_arguments.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/song_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace song {

namespace {

struct PropertyChange {
    int32_t track = 0;
    int32_t value = 0;
};

// Argument 2 is the track, argument 3 the new value, which must lie in lowest to highest. The value
// is stored as Lingo passed it. The code is also the call's result; on failure nothing is stored.
HostResult setTrackProperty(SongState& song, const frame::HostValues& lingo, CallRecord& call,
                            int32_t lowest, int32_t highest, const char* key,
                            PropertyChange* change) {
    if (!readTrackNumber(song, lingo, call, 2, &change->track) ||
        !readIntegerArgument(lingo, call, 3, &change->value) || change->value < lowest ||
        change->value > highest) {
        return finishWith(lingo, call, BadArgumentResult);
    }
    frame::OwnedValue properties = lingo.at(&song.trackProperties, change->track);
    lingo.setProp(properties.get(), key, frame::HostValues::arg(call, 3));
    return finishWith(lingo, call, moa::kOk);
}

int32_t trackChannel(SongState& song, const frame::HostValues& lingo, int32_t track) {
    frame::OwnedValue properties = lingo.at(&song.trackProperties, track);
    frame::OwnedValue channel = lingo.prop(properties.get(), "channel");
    return lingo.toInt(channel.get());
}

// Live changes reach the output only while this song is starting or playing.
bool playingNow(const SongState& song) {
    return songIsPlaying(song, true, false);
}

}  // namespace

HostResult qxSetTrackMute(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    PropertyChange change;
    const HostResult result = setTrackProperty(m.song, m.lingo, m.call, 0, 1, "mute", &change);
    // The live mask has a bit for the mutable tracks only.
    if (result == moa::kOk && playingNow(m.song) && change.track <= kMutableTracks)
        engine::requestTrackMute(change.track, change.value == 1);
    return result;
}

HostResult qxSetTrackVolume(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    PropertyChange change;
    const HostResult result = setTrackProperty(m.song, m.lingo, m.call, 0, 127, "volume", &change);
    if (result == moa::kOk && playingNow(m.song)) {
        // Channels count from 1; only the low four bits of channel - 1 reach the status byte.
        const uint32_t channel = static_cast<uint32_t>(trackChannel(m.song, m.lingo, change.track));
        const int32_t status =
            kControlChange | static_cast<int32_t>((channel - 1u) & uint32_t{kStatusChannelMask});
        sendLive(status, kChannelVolume, change.value);
    }
    return result;
}

HostResult qxSetTrackInstrument(InstanceRecord& instance, CallRecord& call) {
    const MethodContext m(instance, call);
    PropertyChange change;
    const HostResult result =
        setTrackProperty(m.song, m.lingo, m.call, 0, 127, "programchange", &change);
    // A channel-1 program is heard at once, playing or not, and is sent again after every change
    // of output; other channels get theirs when playback starts.
    if (result == moa::kOk && trackChannel(m.song, m.lingo, change.track) == 1) {
        engine::requestChannelOneProgram(change.value);
        sendLive(kProgramChange, change.value, 0);
    }
    return result;
}

}  // namespace song
