#include "playback/track_notes.h"

#include "engine/engine.h"
#include "playback/player_task.h"
#include "song/midi_constants.h"

namespace playback {

bool passTrackNote(int32_t track, int32_t status, int32_t data1, int32_t data2, bool muted) {
    const int32_t kind = status & song::kStatusKindMask;
    const bool noteOn = kind == song::kNoteOn && data2 != 0;
    const bool noteOff = kind == song::kNoteOff || (kind == song::kNoteOn && data2 == 0);
    if (!noteOn && !noteOff) return true;
    if (track < 1 || track > kMutableTracks || data1 < 0 || data1 > 127) return !muted;
    engine::TrackNotes& notes = engine::ownTransport().trackNotes;
    const auto slot = static_cast<size_t>(
        ((track - 1) * song::kMidiChannels + (status & song::kStatusChannelMask)) * 128 + data1);
    uint8_t& sent = notes.sent[slot];
    uint8_t& dropped = notes.dropped[slot];
    if (noteOn) {
        uint8_t& count = muted ? dropped : sent;
        if (count < UINT8_MAX) ++count;
        notes.any = true;
        return !muted;
    }
    if (sent > 0) {
        --sent;
        return true;
    }
    if (dropped > 0) {
        --dropped;
        return false;
    }
    return !muted;
}

void forgetTrackNotes() {
    engine::TrackNotes& notes = engine::ownTransport().trackNotes;
    if (!notes.any) return;
    notes.sent.fill(0);
    notes.dropped.fill(0);
    notes.any = false;
}

}  // namespace playback
