// quill play on a terminal, run as a person runs it: keys are taken without echo while it
// plays, and the terminal's modes are given back on every way out; from a pipe, nothing of this.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/rising_song.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using testing_support::eventually;
using testing_support::Terminal;

std::string temporary(const std::string& name) {
    return ::testing::TempDir() + "quill_keys_" + std::to_string(getpid()) + "_" + name;
}

// Every way out of a play, each in a fresh terminal: the modes it finds are the modes it leaves.
TEST(PlayKeys, EveryWayOutGivesTheTerminalBack) {
    const std::string song = testing_support::writeRisingSong(temporary("song.mid"), 40);   // 20 s
    const std::string brief = testing_support::writeRisingSong(temporary("brief.mid"), 2);  // 1 s
    const std::string notMidi = temporary("not.mid");
    std::ofstream(notMidi) << "no music here\n";
    const struct Case {
        const char* way;
        std::string file;
        std::function<void(Terminal&)> out;  // once it plays
        int status;                          // -1: whatever a crash gives
        const char* said;
    } cases[] = {
        {"its end", brief, [](Terminal&) {}, 0, "played "},
        {"q", song, [](Terminal& t) { t.type("q"); }, 0, "stopped after "},
        {"Ctrl-C", song, [](Terminal& t) { t.type("\x03"); }, 130, "stopped after "},
        {"SIGTERM", song, [](Terminal& t) { t.signal(SIGTERM); }, 143, "stopped after "},
        {"SIGHUP", song, [](Terminal& t) { t.signal(SIGHUP); }, 129, "stopped after "},
        // The second stop signal ends the program at once, from the handler.
        {"Ctrl-C twice", song,
         [](Terminal& t) {
             t.type("\x03");
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             t.type("\x03");
         },
         130, ""},
        {"a crash", song, [](Terminal& t) { t.signal(SIGSEGV); }, -1, ""},
        {"an error", notMidi, [](Terminal&) {}, 1, "not a Standard MIDI File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Terminal t({"play", c.file}, {});
        ASSERT_TRUE(t.started());
        // Keys are taken: what is typed is not shown.
        if (c.file != notMidi) {
            t.waitFor("bar 1, beat 1");
            t.type("ZZ");
        }
        c.out(t);
        const int status = t.exitStatus();
        if (c.status >= 0) {
            EXPECT_EQ(status, c.status) << t.screen();
        }
        if (*c.said != '\0') {
            EXPECT_NE(t.screen().find(c.said), std::string::npos) << t.screen();
        }
        EXPECT_EQ(t.screen().find("ZZ"), std::string::npos) << t.screen();
        EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore())) << t.screen();
    }
    // Suspended from outside, it gives the terminal back while stopped and takes it again when
    // continued.
    {
        SCOPED_TRACE("SIGTSTP");
        Terminal t({"play", song}, {});
        ASSERT_TRUE(t.started());
        t.waitFor("bar 1, beat 1");
        t.signal(SIGTSTP);
        EXPECT_TRUE(
            eventually([&] { return testing_support::sameModes(t.modesNow(), t.modesBefore()); }));
        t.signal(SIGCONT);
        EXPECT_TRUE(eventually([&] { return (t.modesNow().c_lflag & ECHO) == 0; }));
        t.type("q");
        EXPECT_EQ(t.exitStatus(), 0) << t.screen();
        EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore()));
    }
    for (const std::string& file : {song, brief, notMidi})
        std::remove(file.c_str());
}

// With the standard input a pipe, the keys in it are no keys: the song plays to its end and the
// terminal is left alone.
TEST(PlayKeys, FromAPipeNothingIsTaken) {
    const std::string brief = testing_support::writeRisingSong(temporary("pipe.mid"), 2);
    Terminal t({"-c", "printf ' q' | exec " + std::string(QUILL_BIN_DIR) + "/quill play " + brief},
               {}, "/bin/sh");
    ASSERT_TRUE(t.started());
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    EXPECT_NE(t.screen().find("played "), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("paused"), std::string::npos) << t.screen();
    EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore()));
    std::remove(brief.c_str());
}

}  // namespace
