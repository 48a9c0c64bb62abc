// Where the MIDI file reader puts a file's channel 1. Scripts get the song model's own placing,
// channel 16, which keeps channel 1 free for the live messages of the track methods, the output
// switch and the keyboard's echo. The quill command plays, renders and shows files with every
// channel where the file has it: it sets this variable to "kept" in its own environment before
// the engine starts, and nothing a script does can set it.
#pragma once

namespace timebase {

inline constexpr const char* kFileChannelsVariable = "QUILL_FILE_CHANNELS";
inline constexpr const char* kFileChannelsKept = "kept";

}  // namespace timebase
