// The times the command shows come from the engine's own tempo conversion: on files with many
// tempo changes, the summary's time of the last event is the millisecond at which playback
// schedules it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/play_setup.h"
#include "cli/song_length.h"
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

// 4/4 at 120 bpm with a rest of one second before the first note, 60 bpm from bar 3 (tick
// 3840, 4 s in), the last note ending with bar 4 (tick 7680): 4 s + 8 quarters of a second.
TEST(SongTime, TheMusicLastsFromWhereTheCommandStartsIt) {
    const std::string path =
        ::testing::TempDir() + "quill-length-" + std::to_string(getpid()) + ".mid";
    {
        const unsigned char file[] = {
            'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0, 1, 0x01, 0xE0, 'M', 'T',
            'r',  'k',  0,    0,    0,    37,   0x00, 0xFF, 0x58, 0x04, 4, 2, 24,   8,  // 4/4
            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                                   // 120 bpm
            0x87, 0x40, 0x90, 60,   100,                     // tick 960: the first note
            0x96, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tick 3840: 60 bpm
            0x9E, 0x00, 0x80, 60,   0,                       // tick 7680: its end
            0x00, 0xFF, 0x2F, 0x00};
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file), sizeof file);
    }
    host::Xtra& xtra = sequencer();
    Value song;
    std::string reason;
    ASSERT_TRUE(cli::loadSong(xtra, path, &song, &reason)) << reason;
    std::remove(path.c_str());
    const cli::SongSummary summary = cli::SongSummary::read(xtra, song);
    ASSERT_EQ(summary.endTick, 7680);
    const double kEndless = INFINITY;
    struct Case {
        std::vector<std::string> args;
        double seconds;
    } cases[] = {
        {{}, 12.0},  // the leading rest is music too
        {{"--tempo", "240"}, 4.0},
        {{"--from", "2"}, 10.0},
        {{"--from", "3"}, 8.0},  // all after the change, at its tempo
        {{"--from", "4", "--tempo", "60"}, 4.0},
        {{"--from", "9"}, 0.0},
        {{"--seconds", "5"}, 5.0},
        {{"--seconds", "20"}, 12.0},
        {{"--from", "3", "--seconds", "2.5"}, 2.5},
        {{"--loop", "1", "2", "--seconds", "7"}, 7.0},
        {{"--loop", "1", "2"}, kEndless},
    };
    for (const Case& c : cases) {
        cli::PlayOptions options;
        std::string problem;
        ASSERT_TRUE(cli::parsePlayOptions(c.args, false, &options, &problem)) << problem;
        const std::string shown = c.args.empty() ? "(none)" : c.args[0] + " " + c.args[1];
        EXPECT_DOUBLE_EQ(cli::musicSeconds(summary, options), c.seconds) << shown;
    }
    sequencer().call("vnmShutDown", {});
}

}  // namespace
