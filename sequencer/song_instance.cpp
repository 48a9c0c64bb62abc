#include "sequencer/song_instance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "frame/instance_record.h"
#include "playback/playback_methods.h"
#include "song/song_operations.h"
#include "song/song_state.h"

namespace sequencer {
namespace {

// Set by an exit handler once the process is ending by other means (say, a host held in a
// static object being destroyed): exit must not be called a second time then.
bool processEnding = false;

void noteProcessEnding() {
    processEnding = true;
}

// The host's own instance ends the process. exit, not _exit: buffered output reaches its file,
// and the exit handlers (the sanitizers' checks among them) run as in any normal end.
[[noreturn]] void endProcess() {
    std::fflush(nullptr);
    std::exit(0);
}

}  // namespace

moa::HostResult createSongInstance(void* record) {
    static const bool exitHandlerInstalled = std::atexit(&noteProcessEnding) == 0;
    (void)exitHandlerInstalled;

    auto& song = *static_cast<song::SongState*>(record);
    // Every field that creation does not set starts at 0, whatever the host's memory held.
    std::memset(reinterpret_cast<char*>(&song) + sizeof(moa::HostHeader), 0,
                sizeof(song::SongState) - sizeof(moa::HostHeader));
    const moa::HostResult acquired = frame::acquireInstanceServices(song.base);
    if (acquired != moa::kOk) return acquired;
    song.base.stream = nullptr;
    song.base.isXtraInstance = 1;
    song::initSongFields(song);
    return moa::kOk;
}

void destroySongInstance(void* record) {
    auto& song = *static_cast<song::SongState*>(record);
    const bool ownInstance = song.base.isXtraInstance != 0;
    if (ownInstance) {
        // The engine starts out running, so an engine that never started is shut down too (which
        // finds nothing to stop); after vnmShutDown it is clear and nothing runs twice.
        if (engine::instance().lifetime.running) playback::shutdownEngine();
        engine::deleteEngineLock();
    }
    if (song.base.values != nullptr) song::releaseSongFields(song);
    frame::releaseInstanceServices(song.base);
    if (ownInstance && !processEnding) endProcess();
}

}  // namespace sequencer
