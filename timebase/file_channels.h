// Where the MIDI file reader puts a file's channel 1. Scripts get the song model's own placing,
// channel 16, which keeps channel 1 free for the live messages of the track methods, the output
// switch and the keyboard's echo. The quill command plays, renders and shows files with every
// channel where the file has it: it tells the Xtra this setting as "kept" before the engine starts
// (platform/host_settings.h; a user's variable of the name counts where the host tells nothing),
// and nothing a script does can set it.
#pragma once

namespace timebase {

inline constexpr const char* kFileChannelsVariable = "QUILL_FILE_CHANNELS";
inline constexpr const char* kFileChannelsKept = "kept";

// How the reader keeps a chunk's channel messages. Scripts get the song model's track: every
// message of a chunk on the chunk's first channel, and its last program change (with the bank
// before it) as the track's program. The quill command plays and renders a file as it is written
// (this setting told as "written" the same way): each message keeps its own channel, program
// changes and bank selects stay events where they occur, and a track's volume is the 100 a
// channel has until the file sets one, so a chunk that plays several channels or changes program
// sounds as every other player makes it sound. The player then also begins a start inside the
// song with what the messages before it set on the channels (playback/play_method.cpp), and each
// tempo entry keeps the file's microseconds per quarter as a third element, which the tempo map
// plays in place of the whole bpm (timebase/tempo_map_rebuild.cpp).
inline constexpr const char* kFileEventsVariable = "QUILL_FILE_EVENTS";
inline constexpr const char* kFileEventsWritten = "written";

}  // namespace timebase
