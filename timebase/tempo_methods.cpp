// qxSetTempo and qxGetTempoList. Setting a tempo always replaces the song's tempo list; when the
// song is the one being played it also cuts the tempo map at the current position, so the new
// tempo is heard at once rather than at the next qxPlay.
#include "engine/engine.h"
#include "frame/lingo.h"
#include "platform/clock.h"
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
    engine::Engine& engine = engine::instance();
    const uint32_t now = platform::nowMs();
    if (now - engine.lastTempoChangeMs <= kMinimumTempoChangeSpacingMs) return;
    engine.lastTempoChangeMs = now;
    setPlayingTempo(now, song::truncateToInt32(bpm));
}

}  // namespace

HostResult qxSetTempo(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard guard;
    song::SongState& song = song::songOf(instance);
    const frame::Lingo lingo(instance);
    const moa::LingoValue* tempo = frame::Lingo::arg(call, 2);

    double immediateBpm = song::kDefaultBpm;
    int32_t storedBpm = song::kDefaultBpm;
    const int32_t kind = lingo.kind(tempo);
    if (kind == moa::kKindInteger) {
        storedBpm = lingo.toInt(tempo, song::kDefaultBpm);
        immediateBpm = storedBpm;
    } else if (kind == moa::kKindList) {
        const frame::OwnedValue first = lingo.at(tempo, 1);
        const frame::OwnedValue bpm = lingo.at(first.get(), 2);
        immediateBpm = lingo.toDouble(bpm.get(), song::kDefaultBpm);
    }

    if (song::songIsPlaying(song, true, false)) changePlayingTempo(immediateBpm);

    moa::HostResult stored = moa::kOk;
    if (kind == moa::kKindList) {
        stored = replaceWithCopy(song, &song.tempoList, tempo);
    } else {
        frame::OwnedValue entry = lingo.newList();
        lingo.appendInt(entry.get(), 0);
        lingo.appendInt(entry.get(), storedBpm);
        frame::OwnedValue list = lingo.newList();
        lingo.append(list.get(), entry.get());
        // A list that could not be made whole leaves the one stored.
        if (lingo.ranOutOfMemory()) {
            stored = moa::kErrNoMemory;
        } else {
            if (song.tempoList.bits != 0) lingo.values()->ReleaseValue(&song.tempoList);
            song.tempoList = list.release();
        }
    }
    lingo.setResultInt(call, stored);
    return moa::kOk;
}

HostResult qxGetTempoList(ScriptInstance& instance, CallRecord& call) {
    engine::EngineLockGuard guard;
    song::SongState& song = song::songOf(instance);
    resultCopyOf(song, call, &song.tempoList);
    return moa::kOk;
}

}  // namespace timebase
