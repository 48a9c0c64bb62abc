// The times the command shows come from the engine's own tempo conversion: on files with many
// tempo changes, the summary's time of the last event is the millisecond at which playback
// schedules it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/song_summary.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"
#include "timebase/tempo_map.h"

namespace {

using host::Value;

host::Xtra& sequencer() {
    static host::Xtra* xtra = [] {
        setenv("QUILL_MIDI", "virtual", 1);
        setenv("QUILL_AUDIO", "null", 1);
        // Never deleted: destroying the Xtra's own instance would end the process.
        static host::Host* made = new host::Host;
        std::string error;
        host::Xtra* loaded = made->loadLinked(host::linkedEntryPoints(), &error);
        if (loaded == nullptr) {
            ADD_FAILURE() << "loading the sequencer: " << error;
            std::abort();
        }
        return loaded;
    }();
    return *xtra;
}

TEST(SongTime, TheSummaryTimesTheLastEventAsPlaybackDoes) {
    for (const char* name :
         {"krueger-bach-bwv846-358-tempos.mid", "avgvst-together-again-37-tempos.mid"}) {
        SCOPED_TRACE(name);
        host::Xtra& xtra = sequencer();
        Value song;
        std::string reason;
        ASSERT_TRUE(
            cli::loadSong(xtra, std::string(QUILL_SHARED_MIDI_DIR) + "/" + name, &song, &reason))
            << reason;
        const cli::SongSummary summary = cli::SongSummary::read(xtra, song);
        ASSERT_GT(summary.tempoList.count(), 30);

        // qxPlay rebuilds the engine's tempo map from the song, as every playback does.
        ASSERT_EQ(xtra.call("qxPlay", {song}).code, 0);
        xtra.call("qxStop", {song});
        const int32_t played =
            timebase::lockedTicksToMs(static_cast<int32_t>(summary.lastEventTick));
        EXPECT_GT(played, 60000);
        EXPECT_EQ(summary.msAt(summary.lastEventTick), played);
        EXPECT_EQ(summary.secondsAt(summary.lastEventTick), played / 1000.0);
    }
    sequencer().call("vnmShutDown", {});
}

}  // namespace
