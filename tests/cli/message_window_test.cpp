// The message window as a person uses it: the real program on a pseudo-terminal, lines typed one
// at a time and the screen read back before the next one is typed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

using testing_support::eventually;
using testing_support::Terminal;

std::string tempFolder(const char* name) {
    std::string folder = ::testing::TempDir() + name + std::to_string(getpid());
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return folder;
}

// The integer of the first "-- N" after the command echoed in seen.
long printedNumber(const std::string& seen) {
    const size_t at = seen.rfind("-- ");
    return at == std::string::npos ? -1 : std::strtol(seen.c_str() + at + 3, nullptr, 10);
}

const std::map<std::string, std::string> kNoHistory{{"QUILL_HISTORY", ""}};

TEST(MessageWindow, RunsEachStatementAsItIsTypedAndGoesOnAfterAnError) {
    Terminal t({"run"}, kNoHistory);
    ASSERT_TRUE(t.started());
    t.waitFor("> ");
    t.type("x = 2\r");
    t.waitFor("> ");
    t.type("put x * 21\r");
    EXPECT_NE(t.waitFor("> ").find("-- 42\r\n"), std::string::npos);
    // A handler gathers its lines behind the continuation prompt, then stays defined.
    t.type("on twice a\r");
    t.waitFor(". ");
    t.type("  return a * 2\r");
    t.waitFor(". ");
    t.type("end\r");
    t.waitFor("> ");
    t.type("put nowhere\r");
    EXPECT_NE(t.waitFor("> ").find("quill: -: 1: unknown name \"nowhere\""), std::string::npos);
    t.type("put twice(x)\r");
    EXPECT_NE(t.waitFor("> ").find("-- 4\r\n"), std::string::npos);
    t.type("quit\r");
    EXPECT_EQ(t.exitStatus(), 0);
}

TEST(MessageWindow, ASongKeepsPlayingBetweenLines) {
    Terminal t({}, kNoHistory);  // quill alone opens the window on a terminal
    ASSERT_TRUE(t.started());
    t.waitFor("> ");
    t.type("song = new(xtra \"quillXtra\", 2)\r");
    t.waitFor("> ");
    t.type("qxBuildTrack(song, 1, [[[0, 1, 1, 0], [[0, 144, 60, 100, 96000]]]])\r");
    t.waitFor("> ");
    t.type("qxPlay(song)\r");
    t.waitFor("> ");
    t.type("put qxGetTick(song)\r");
    const long first = printedNumber(t.waitFor("> "));
    std::this_thread::sleep_for(300ms);  // nothing runs meanwhile but the sequencer
    t.type("put qxGetTick(song)\r");
    const long second = printedNumber(t.waitFor("> "));
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    t.type("\x04");  // Ctrl-D: the Xtras unload, the notes stop
    EXPECT_EQ(t.exitStatus(), 0);
}

TEST(MessageWindow, CtrlCDropsTheLineOrStopsTheStatement) {
    Terminal t({"run"}, kNoHistory);
    ASSERT_TRUE(t.started());
    t.waitFor("> ");
    t.type("put 7");
    t.waitFor("put 7");
    t.type("\x03");
    t.waitFor("^C");
    t.waitFor("> ");
    // A block half typed is dropped whole.
    t.type("on seven\r");
    t.waitFor(". ");
    t.type("put 7\r");
    t.waitFor(". ");
    t.type("\x03");
    t.waitFor("^C");
    t.waitFor("> ");
    t.type("wait 100000\r");
    t.waitFor("wait 100000\r\n");
    std::this_thread::sleep_for(200ms);
    t.type("\x03");
    EXPECT_NE(t.waitFor("> ").find("interrupted"), std::string::npos);
    t.type("repeat while TRUE\r");
    t.waitFor(". ");
    t.type("end repeat\r");
    std::this_thread::sleep_for(200ms);
    t.type("\x03");
    EXPECT_NE(t.waitFor("> ").find("interrupted"), std::string::npos);
    t.type("put 9\r");
    const std::string after = t.waitFor("> ");
    EXPECT_NE(after.find("-- 9"), std::string::npos);
    EXPECT_EQ(after.find("-- 7"), std::string::npos);  // the dropped lines never ran
    t.type("seven\r");
    EXPECT_NE(t.waitFor("> ").find("unknown name \"seven\""), std::string::npos);
    t.type("\x04");
    EXPECT_EQ(t.exitStatus(), 0);
}

// A handler called while the prompt waits (here from the test Xtra's thread, as the input
// notifier calls it) prints where the line being typed was; that line is drawn again below.
TEST(MessageWindow, OutputWhileIdleComesAboveTheLineBeingTyped) {
    Terminal t({"run"}, {{"QUILL_HISTORY", ""}, {"QUILL_XTRAS", FAKE_XTRAS_DIR}});
    ASSERT_TRUE(t.started());
    t.waitFor("> ");
    t.type("on qxMIDIInWaiting\r");
    t.waitFor(". ");
    t.type("  put \"heard\"\r");
    t.waitFor(". ");
    t.type("end\r");
    t.waitFor("> ");
    t.type("fakeNotifyLater(1500)\r");
    t.waitFor("> ");
    t.type("put 12");
    t.waitFor("put 12");
    // The typed line is cleared first, so the output stands on lines of its own.
    const std::string shown = t.waitFor("-- \"heard\"\r\n");
    EXPECT_EQ(shown, "\r\x1b[J-- \"heard\"\r\n");
    // Then the prompt and what was typed come back, and typing goes on where it was.
    const std::string redrawn = t.waitFor("put 12");
    EXPECT_EQ(redrawn, "> put 12");
    t.type("3\r");
    EXPECT_NE(t.waitFor("> ").find("-- 123\r\n"), std::string::npos);
    // A line longer than the terminal is wide (80 columns here) is cleared from its first row.
    t.type("fakeNotifyLater(1500)\r");
    t.waitFor("> ");
    const std::string longLine = "put \"" + std::string(90, 'x') + "\"";
    t.type(longLine);
    t.waitFor("xx\"");
    EXPECT_EQ(t.waitFor("-- \"heard\"\r\n"), "\r\x1b[1A\x1b[J-- \"heard\"\r\n");
    EXPECT_EQ(t.waitFor("xx\"").rfind("> put \"x", 0), 0u);  // drawn again, wrapped
    t.type("\r");
    t.waitFor("-- \"" + std::string(90, 'x') + "\"\r\n");
    t.type("quit\r");
    EXPECT_EQ(t.exitStatus(), 0);
}

TEST(MessageWindow, SigtermAndSighupEndItAsTheyEndACommand) {
    for (const int number : {SIGTERM, SIGHUP}) {
        // At the prompt, and while a statement waits.
        for (const bool waiting : {false, true}) {
            Terminal t({"run"}, kNoHistory);
            ASSERT_TRUE(t.started());
            t.waitFor("> ");
            if (waiting) {
                t.type("wait 100000\r");
                t.waitFor("wait 100000\r\n");
            }
            t.signal(number);
            EXPECT_EQ(t.exitStatus(), 128 + number) << number << (waiting ? " waiting" : "");
        }
    }
}

// A signal key typed right after another key empties the input between the editor's poll and its
// read: the read must not wait for a key that never comes, the line is dropped (Ctrl-C) or the
// window ends (Ctrl-\\) at once.
TEST(MessageWindow, ASignalKeyRightAfterAKeyIsTakenAtOnce) {
    Terminal t({"run"}, kNoHistory);
    ASSERT_TRUE(t.started());
    t.waitFor("> ");
    // Reads that never wait: there is no time between the poll and the read to lose.
    EXPECT_EQ(t.modesNow().c_cc[VMIN], 0);
    EXPECT_EQ(t.modesNow().c_cc[VTIME], 0);
    // The key and the signal key a moment apart, so that the editor may wake up in between.
    for (int i = 0; i < 50 && !::testing::Test::HasFailure(); ++i) {
        t.type("x");
        std::this_thread::sleep_for(std::chrono::microseconds(i % 60));
        t.type("\x03");
        t.waitFor("^C");
        t.waitFor("> ");
    }
    t.type("x\x1c");
    EXPECT_EQ(t.exitStatus(), 128 + SIGQUIT);
    EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore()));
}

// Every way out, each in a fresh terminal: the modes the window finds are the modes it leaves.
TEST(MessageWindow, EveryWayOutGivesTheTerminalBack) {
    const struct Case {
        const char* way;
        bool running;  // a statement runs when it comes
        std::function<void(Terminal&)> out;
        int status;  // -1: whatever a crash gives
    } cases[] = {
        {"quit", false, [](Terminal& t) { t.type("quit\r"); }, 0},
        {"Ctrl-D", false, [](Terminal& t) { t.type("\x04"); }, 0},
        {"Ctrl-C, then Ctrl-D", true,
         [](Terminal& t) {
             t.type("\x03");
             t.waitFor("> ");
             t.type("\x04");
         },
         0},
        {"SIGTERM at the prompt", false, [](Terminal& t) { t.signal(SIGTERM); }, 128 + SIGTERM},
        {"SIGTERM while a statement runs", true, [](Terminal& t) { t.signal(SIGTERM); },
         128 + SIGTERM},
        {"SIGHUP", false, [](Terminal& t) { t.signal(SIGHUP); }, 128 + SIGHUP},
        {"a crash", false, [](Terminal& t) { t.signal(SIGSEGV); }, -1},
        {"a crash while a statement runs", true, [](Terminal& t) { t.signal(SIGABRT); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        Terminal t({"run"}, kNoHistory);
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        if (c.running) {
            t.type("wait 100000\r");
            t.waitFor("wait 100000\r\n");
            std::this_thread::sleep_for(100ms);
        }
        c.out(t);
        const int status = t.exitStatus();
        if (c.status >= 0) {
            EXPECT_EQ(status, c.status) << t.screen();
        }
        EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore())) << t.screen();
    }
    // Suspended at the prompt, it gives the terminal back while stopped and takes the editor's
    // mode again when continued.
    {
        SCOPED_TRACE("SIGTSTP");
        Terminal t({"run"}, kNoHistory);
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        t.signal(SIGTSTP);
        EXPECT_TRUE(
            eventually([&] { return testing_support::sameModes(t.modesNow(), t.modesBefore()); }));
        t.signal(SIGCONT);
        EXPECT_TRUE(eventually([&] { return (t.modesNow().c_lflag & ECHO) == 0; }));
        EXPECT_EQ(t.modesNow().c_cc[VMIN], 0);
        t.type("put 6 * 7\r");
        EXPECT_NE(t.waitFor("> ").find("-- 42"), std::string::npos);
        t.type("\x04");
        EXPECT_EQ(t.exitStatus(), 0);
        EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore()));
    }
}

TEST(MessageWindow, HistoryComesBackInANewSession) {
    const std::string state = tempFolder("quill_state_");
    const std::map<std::string, std::string> env{{"XDG_STATE_HOME", state}};
    {
        Terminal t({"run"}, env);
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        t.type("put 6 * 7\r");
        t.waitFor("> ");
        t.type("quit\r");
        ASSERT_EQ(t.exitStatus(), 0);
    }
    const std::string file = state + "/quill/history";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        Terminal t({"run"}, env);
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        t.type("\x1b[A");  // the up arrow recalls the last session's line
        t.waitFor("put 6 * 7");
        t.type("\r");
        EXPECT_NE(t.waitFor("> ").find("-- 42"), std::string::npos);
        t.type("\x04");
        EXPECT_EQ(t.exitStatus(), 0);
    }
    std::ifstream kept(file);
    std::stringstream lines;
    lines << kept.rdbuf();
    EXPECT_EQ(lines.str(), "put 6 * 7\n");
    std::system(("rm -rf '" + state + "'").c_str());
}

// A history that is no regular file is left alone with one warning, and the window opens at
// once (a FIFO is never waited on) and runs without history. A link is followed to its file,
// which gets the new entry, the link kept.
TEST(MessageWindow, AHistoryIsOnlyEverARegularFile) {
    const std::string folder = tempFolder("quill_history_kinds_");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "/folder'").c_str()), 0);
    const std::string device = folder + "/device";
    const std::string fifo = folder + "/fifo";
    const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* problem;
        mode_t type;
    } kinds[] = {{device, "not a regular file", S_IFCHR},
                 {fifo, "not a regular file", S_IFIFO},
                 {folder + "/folder", "is a directory", S_IFDIR}};
    for (const auto& kind : kinds) {
        if (kind.path == device && !haveDevice) continue;
        Terminal t({"run"}, {{"QUILL_HISTORY", kind.path}});
        ASSERT_TRUE(t.started());
        const std::string opening = t.waitFor("> ");
        EXPECT_NE(opening.find("quill: cannot keep the history in " + kind.path + ": " +
                               kind.problem + "; this session keeps no history"),
                  std::string::npos)
            << opening;
        t.type("put 6 * 7\r");
        EXPECT_NE(t.waitFor("> ").find("-- 42"), std::string::npos) << kind.path;
        t.type("quit\r");
        EXPECT_EQ(t.exitStatus(), 0) << kind.path;
        struct stat info {};
        EXPECT_TRUE(lstat(kind.path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind.type)
            << kind.path;
    }
    const std::string file = folder + "/kept";
    const std::string link = folder + "/link";
    std::ofstream(file) << "put 1 + 1\n";
    ASSERT_EQ(symlink("kept", link.c_str()), 0);
    {
        Terminal t({"run"}, {{"QUILL_HISTORY", link}});
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        t.type("\x1b[A");  // the file's entry, through the link
        t.waitFor("put 1 + 1");
        t.type("\x15put 2 + 3\r");  // Ctrl-U clears the recalled line first
        t.waitFor("-- 5");
        t.waitFor("> ");
        t.type("quit\r");
        EXPECT_EQ(t.exitStatus(), 0);
    }
    struct stat info {};
    EXPECT_TRUE(lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
    std::ifstream kept(file);
    std::stringstream lines;
    lines << kept.rdbuf();
    EXPECT_EQ(lines.str(), "put 1 + 1\nput 2 + 3\n");
    std::system(("rm -rf '" + folder + "'").c_str());
}

// Two windows on one history that end at the same moment keep each other's entries.
TEST(MessageWindow, TwoWindowsOnOneHistoryKeepBothSessions) {
    const std::string folder = tempFolder("quill_history_two_");
    const std::string history = folder + "/history";
    const std::map<std::string, std::string> env{{"QUILL_HISTORY", history}};
    Terminal first({"run"}, env);
    Terminal second({"run"}, env);
    ASSERT_TRUE(first.started() && second.started());
    for (int i = 0; i < 20; ++i) {
        for (Terminal* t : {&first, &second}) {
            t->waitFor("> ");
            t->type("put " + std::to_string(t == &first ? i : 100 + i) + "\r");
        }
    }
    first.waitFor("> ");
    second.waitFor("> ");
    first.type("\x04");
    second.type("\x04");
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_EQ(second.exitStatus(), 0);
    std::ifstream kept(history);
    std::vector<std::string> entries;
    for (std::string line; std::getline(kept, line);)
        entries.push_back(line);
    EXPECT_EQ(entries.size(), 40u);
    for (int i = 0; i < 20; ++i)
        for (int number : {i, 100 + i})
            EXPECT_NE(std::find(entries.begin(), entries.end(), "put " + std::to_string(number)),
                      entries.end())
                << number;
    std::system(("rm -rf '" + folder + "'").c_str());
}

// A block typed line by line is one entry of the history: Up recalls it whole, in this
// session and the next.
TEST(MessageWindow, HistoryKeepsABlockWhole) {
    const std::string state = tempFolder("quill_state_block_");
    const std::map<std::string, std::string> env{{"XDG_STATE_HOME", state}};
    {
        Terminal t({"run"}, env);
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        t.type("on twice n\r");
        t.waitFor(". ");
        t.type("  return n * 2\r");
        t.waitFor(". ");
        t.type("end\r");
        t.waitFor("> ");
        t.type("quit\r");
        ASSERT_EQ(t.exitStatus(), 0);
    }
    std::ifstream kept(state + "/quill/history");
    std::stringstream lines;
    lines << kept.rdbuf();
    EXPECT_EQ(lines.str(), "on twice n\r  return n * 2\rend\n");
    {
        Terminal t({"run"}, env);
        ASSERT_TRUE(t.started());
        t.waitFor("> ");
        t.type("\x1b[A");  // the whole block, not its last line
        t.waitFor("end");
        t.type("\r");
        t.waitFor("> ");
        t.type("put twice(21)\r");
        EXPECT_NE(t.waitFor("> ").find("-- 42"), std::string::npos);
        t.type("\x04");
        EXPECT_EQ(t.exitStatus(), 0);
    }
    std::system(("rm -rf '" + state + "'").c_str());
}

TEST(MessageWindow, RunsAScriptFirstWithDashI) {
    const std::string folder = tempFolder("quill_window_script_");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string script = folder + "/start.ls";
    std::ofstream(script) << "global base\nbase = 40\non more n\n  global base\n  return base + "
                             "n\nend\nput \"loaded\"\n";
    Terminal t({"run", "-i", script}, kNoHistory);
    ASSERT_TRUE(t.started());
    EXPECT_NE(t.waitFor("> ").find("-- \"loaded\""), std::string::npos);
    t.type("put more(2)\r");
    EXPECT_NE(t.waitFor("> ").find("-- 42"), std::string::npos);
    t.type("\x04");
    EXPECT_EQ(t.exitStatus(), 0);
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(MessageWindow, WithoutATerminalDashIReadsPlainLines) {
    const std::string folder = tempFolder("quill_window_plain_");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(folder + "/start.ls") << "on more n\n  return n + 1\nend\n";
    std::ofstream(folder + "/lines") << "put more(41)\nput 1 +\nput more(1)\n";
    const std::string command = "QUILL_MIDI=virtual QUILL_AUDIO=null " +
                                std::string(QUILL_BIN_DIR) + "/quill run -i '" + folder +
                                "/start.ls' < '" + folder + "/lines' > '" + folder + "/out' 2> '" +
                                folder + "/err'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    std::stringstream out, err;
    out << std::ifstream(folder + "/out").rdbuf();
    err << std::ifstream(folder + "/err").rdbuf();
    // Each line runs on its own: the error in the second does not stop the third.
    EXPECT_EQ(out.str(), "-- 42\n-- 2\n");
    EXPECT_NE(err.str().find("quill: -: 1: syntax error"), std::string::npos) << err.str();
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
