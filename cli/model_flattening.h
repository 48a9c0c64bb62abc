// What the sequencer's song model does not keep of a MIDI file, read from the file itself: a
// track is one channel and one program (every event of a chunk plays on the chunk's first
// channel, and the last program change is the track's), and tempos are whole beats per minute.
// Tracks are counted as the loader makes them (a chunk without channel messages makes none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct FlattenedTrack {
    int number = 0;          // the track, from 1
    uint16_t channels = 0;   // the channels its chunk used, bit 0 for channel 1
    int programChanges = 0;  // in its chunk
};

struct ModelFlattening {
    bool read = false;  // false: the file could not be read (nothing to say)
    std::vector<FlattenedTrack> tracks;
    int tempos = 0;
    int roundedTempos = 0;       // not a whole number of beats per minute
    double largestRounding = 0;  // bpm

    int multiChannelTracks() const;
    int reprogrammedTracks() const;  // more than one program change
    bool anything() const {
        return multiChannelTracks() + reprogrammedTracks() + roundedTempos > 0;
    }
    // "1 track plays several channels as one, 3 tracks change program, 12 tempos are rounded";
    // empty when nothing is flattened. played: what play and render still flatten, which keep
    // each chunk's channels and program changes as the file has them and play its exact tempos.
    std::string summary(bool played = false) const;
    // One line a track or the tempos, for quill info.
    std::vector<std::string> details() const;
};

ModelFlattening readFlattening(const std::string& path);

// "1-3, 5, 10" of the channels in a mask, counted from 1.
std::string channelList(uint16_t channels);

}  // namespace cli
