// Placeholders until the real handlers land; each returns 0 and stores nothing.
// Delete an entry here when its implementation is added.
#include "song/song_methods.h"

namespace song {

HostResult newSong(ScriptInstance&, CallRecord&) { return moa::kOk; }

}  // namespace song
