// The metronome: the click list built for a queue origin, and the four settings.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "playback/play_queue.h"
#include "playback/playback_methods.h"
#include "song/method_context.h"
#include "song/midi_constants.h"

namespace playback {

void buildMetronome(int32_t originTick) {
    NodeList& list = metronomeList();
    list.clear();
    const engine::Engine& engine = engine::instance();
    const int32_t channel = (engine.metronome.channel - 1) & song::kStatusChannelMask;
    // The first quarter note of the song at or after the origin.
    int64_t beat = 0;
    if (originTick > 0) {
        beat = (static_cast<int64_t>(originTick) + kTicksPerQuarter - 1) / kTicksPerQuarter *
               kTicksPerQuarter;
    }
    for (int32_t click = 0; click < kMetronomeClicks; ++click, beat += kTicksPerQuarter) {
        const auto time = static_cast<int32_t>(beat - originTick);
        list.insertByTime(
            {time, song::kNoteOn | channel, engine.metronome.note, engine.metronome.velocity, 0});
        list.insertByTime(
            {time + kTicksPerQuarter, song::kNoteOff | channel, engine.metronome.note, 0, 0});
    }
}

namespace {

// An argument that cannot be read counts as the default; a value out of range changes nothing.
HostResult setSetting(InstanceRecord& instance, CallRecord& call, int32_t engine::Metronome::*field,
                      int32_t lowest, int32_t highest, int32_t defaultValue) {
    const song::MethodContext m(instance, call);
    const int32_t value = m.lingo.toInt(m.arg(1), defaultValue);
    if (value >= lowest && value <= highest) engine::ownMetronome().*field = value;
    return m.resultInt(0);
}

}  // namespace

HostResult qxSetMetronomeChan(InstanceRecord& instance, CallRecord& call) {
    return setSetting(instance, call, &engine::Metronome::channel, 1, song::kMidiChannels, 10);
}

HostResult qxSetMetronomeNote(InstanceRecord& instance, CallRecord& call) {
    return setSetting(instance, call, &engine::Metronome::note, 0, 127, 60);
}

HostResult qxSetMetronomeVelocity(InstanceRecord& instance, CallRecord& call) {
    return setSetting(instance, call, &engine::Metronome::velocity, 0, 127, 100);
}

HostResult qxSetMetronome(InstanceRecord& instance, CallRecord& call) {
    return setSetting(instance, call, &engine::Metronome::mode, song::kMetronomeOff,
                      song::kMetronomeSounding, song::kMetronomeOff);
}

}  // namespace playback
