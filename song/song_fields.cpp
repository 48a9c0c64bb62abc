// The song lists of an instance: made empty at creation, renewed by a reset, released at the end.
#include <array>

#include "song/song_operations.h"

namespace song {
namespace {

// In the order in which they are made, renewed and released.
constexpr std::array<moa::LingoValue SongState::*, 8> kSongLists = {
    &SongState::tempoList,   &SongState::timeSignatureList,
    &SongState::leftLocator, &SongState::rightLocator,
    &SongState::tracks,      &SongState::trackProperties,
    &SongState::parts,       &SongState::pendingTrackName,
};

void releaseList(SongState& song, moa::LingoValue& field) {
    if (field.bits != 0) song.base.values->ReleaseValue(&field);
    field.bits = 0;
}

void renewLists(SongState& song) {
    for (moa::LingoValue SongState::*list : kSongLists) {
        releaseList(song, song.*list);
        song.base.lists->NewList(&(song.*list));
    }
}

}  // namespace

void initSongFields(SongState& song) {
    song.trackCount = 0;
    song.loopCount = 0;
    renewLists(song);
}

void releaseSongFields(SongState& song) {
    for (moa::LingoValue SongState::*list : kSongLists)
        releaseList(song, song.*list);
}

void resetSong(SongState& song) {
    renewLists(song);
    song.trackCount = 0;
    song.isPlayingSong = 0;
    song.lastEventTick = 0;
    song.loopCount = 0;
}

}  // namespace song
