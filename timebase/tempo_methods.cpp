// qxSetTempo and qxGetTempoList. Setting a tempo always replaces the song's tempo list; when the
// song is the one being played it also cuts the tempo map at the current position, so the new
// tempo is heard at once rather than at the next qxPlay.
#include "engine/engine.h"
#include "frame/host_values.h"
#include "platform/clock.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "song/song_operations.h"
#include "timebase/play_position.h"
#include "timebase/song_list_field.h"
#include "timebase/tempo_map.h"
#include "timebase/timebase_methods.h"

namespace timebase {

namespace {

// Map changes closer together than this would only make the player jitter.
constexpr uint32_t kMinimumTempoChangeSpacingMs = 6;

void changePlayingTempo(double bpm) {
    const engine::Engine& engine = engine::instance();
    const uint32_t now = platform::nowMs();
    if (now - engine.tempo.lastChangeMs <= kMinimumTempoChangeSpacingMs) return;
    engine::ownTempoChanges().lastChangeMs = now;
    setPlayingTempo(now, song::truncateToInt32(bpm));
}

}  // namespace

HostResult qxSetTempo(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    const moa::LingoValue* tempo = m.arg(2);

    double immediateBpm = song::kDefaultBpm;
    int32_t storedBpm = song::kDefaultBpm;
    const int32_t kind = m.lingo.kind(tempo);
    if (kind == moa::kKindInteger) {
        storedBpm = m.lingo.toInt(tempo, song::kDefaultBpm);
        immediateBpm = storedBpm;
    } else if (kind == moa::kKindList) {
        const frame::OwnedValue first = m.lingo.at(tempo, 1);
        const frame::OwnedValue bpm = m.lingo.at(first.get(), 2);
        immediateBpm = m.lingo.toDouble(bpm.get(), song::kDefaultBpm);
    }

    if (song::songIsPlaying(m.song, true, false)) changePlayingTempo(immediateBpm);

    moa::HostResult stored = moa::kOk;
    if (kind == moa::kKindList) {
        stored = replaceWithCopy(m.song, &m.song.tempoList, tempo);
    } else {
        frame::OwnedValue entry = m.lingo.newList();
        m.lingo.appendInt(entry.get(), 0);
        m.lingo.appendInt(entry.get(), storedBpm);
        frame::OwnedValue list = m.lingo.newList();
        m.lingo.append(list.get(), entry.get());
        // A list that could not be made whole leaves the one stored.
        if (m.lingo.ranOutOfMemory()) {
            stored = moa::kErrNoMemory;
        } else {
            if (m.song.tempoList.bits != 0) m.lingo.values()->ReleaseValue(&m.song.tempoList);
            m.song.tempoList = list.release();
        }
    }
    return m.resultInt(stored);
}

HostResult qxGetTempoList(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    resultCopyOf(m.song, m.call, &m.song.tempoList);
    return moa::kOk;
}

}  // namespace timebase
