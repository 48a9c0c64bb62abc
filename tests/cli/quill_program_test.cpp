// The quill program as a person runs it: through a shell, with scripts on standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

namespace {

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs "quill ARGS" with input on standard input; environment settings may precede it.
ProgramRun quill(const std::string& args, const std::string& input,
                 const std::string& environment = "") {
    std::string base = ::testing::TempDir() + "quill_program_" + std::to_string(getpid());
    std::ofstream(base + ".in", std::ios::binary) << input;
    std::string command = environment + " QUILL_MIDI=virtual QUILL_AUDIO=null " +
                          std::string(QUILL_BIN_DIR) + "/quill " + args + " < " + base + ".in > " +
                          base + ".out 2> " + base + ".err";
    int raw = std::system(command.c_str());
    ProgramRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(base + ".out"),
                   readFile(base + ".err")};
    for (const char* suffix : {".in", ".out", ".err"})
        std::remove((base + suffix).c_str());
    return run;
}

const std::string kFake = std::string("--xtras ") + FAKE_XTRAS_DIR;

TEST(QuillProgram, RunsAScriptFromStandardInputOrAFile) {
    ProgramRun piped =
        quill("run " + kFake, "o = new(xtra \"FakeXtra\", 2)\nput o\nput fakeSum(40, 2)\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(
        std::regex_match(piped.out, std::regex("<Xtra child \"FakeXtra\" [0-9]+ [0-9a-f]+>\n42\n")))
        << piped.out;
    EXPECT_EQ(piped.err, "");

    std::string script = ::testing::TempDir() + "quill_program_script.ls";
    std::ofstream(script) << "on twice x\n  return x * 2\nend\nput twice(21)\n";
    ProgramRun file = quill("run " + script, "", "QUILL_XTRAS=" + std::string(FAKE_XTRAS_DIR));
    std::remove(script.c_str());
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, "42\n");
}

// --script FILE adds a parent script named after the file, without its folder and extension.
TEST(QuillProgram, RunsWithParentScripts) {
    const std::string folder = ::testing::TempDir() + "quill_parents_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + folder + "/a.b").c_str()), 0);
    const std::string counter = folder + "/a.b/Counter.ls";
    const std::string broken = folder + "/broken.lingo";
    std::ofstream(counter) << "property n\non new me, start\n  n = start\n  return me\nend\n"
                              "on bump me\n  n = n + 1\n  return n\nend\n";
    std::ofstream(broken) << "property n\nput n\n";
    const std::string binary = folder + "/bin";
    std::ofstream(binary, std::ios::binary) << std::string("\x1b[2J\0\x01", 6);
    const struct Case {
        std::string args;
        int status;
        const char* out;
        std::string err;
    } cases[] = {
        {"run --script " + counter + " -", 0, "41 42\n", ""},
        {"run --script " + counter + " --script " + counter + " -", 1, "",
         "quill: two scripts named \"Counter\"\n"},
        {"run --script " + broken + " --script " + counter + " -", 1, "",
         "quill: " + broken +
             ": 2: syntax error: a parent script holds only handlers and property and "
             "global declarations\n"},
        {"run --script " + folder + "/none.ls -", 1, "",
         "quill: cannot read " + folder + "/none.ls: no such file\n"},
        {"run - --script", 2, "", "usage: quill run [--script FILE ...] [SCRIPT | -i SCRIPT]\n"},
        {"run --script '' -", 2, "", "quill: --script \"\" names no script\n"},
        {"run --script " + folder + "/ -", 2, "",
         "quill: --script \"" + folder + "/\" names no script\n"},
        // A binary file's bytes are named by their code, not written to the terminal.
        {"run --script " + binary + " -", 1, "",
         "quill: " + binary + ": 1: unexpected byte 0x1B\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = quill(c.args, "c = new(script \"counter\", 40)\nput c.bump(), bump(c)\n",
                               "QUILL_XTRAS=" + std::string(FAKE_XTRAS_DIR));
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.out, c.out) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
    EXPECT_EQ(std::system(("rm -r " + folder).c_str()), 0);
}

// The peak resident memory of "quill run SCRIPT", from the kernel's account of the child.
long long peakOfRun(const std::string& script) {
    const std::string program = std::string(QUILL_BIN_DIR) + "/quill";
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        setenv("QUILL_MIDI", "virtual", 1);
        setenv("QUILL_AUDIO", "null", 1);
        execl(program.c_str(), "quill", "run", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// A script's tree takes less than 16 times its text while it runs, for code as people write it
// (handlers, comments, indentation) and for scripts that hold their data as literals. A
// sanitizer's build takes far more for every allocation, so there it is left out.
TEST(QuillProgram, AScriptTakesLessThanSixteenTimesItsSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's build takes more memory for each allocation";
#endif
    const std::string empty = ::testing::TempDir() + "quill_program_empty.ls";
    std::ofstream(empty) << "\n";
    const long long baseline = peakOfRun(empty);
    ASSERT_GT(baseline, 0);
    const auto unit = [](int n) {
        const std::string i = std::to_string(n);
        return "-- The events of melody " + i +
               ": one note a beat, each held a little under it.\n"
               "on melodyEvents" +
               i +
               " pitches\n"
               "  events = []\n"
               "  repeat with i = 1 to count(pitches)\n"
               "    -- [tick, status, note, velocity, length]: the note-off comes by itself.\n"
               "    append(events, [(i - 1) * 480, 144, getAt(pitches, i), 100, 440])\n"
               "  end repeat\n"
               "  if count(events) > 8 then\n"
               "    put \"long melody \" & count(events)\n"
               "  else\n"
               "    events = melodyEvents" +
               i +
               "([60, 62, 64, 65, 67, 65, 64, 62])\n"
               "  end if\n"
               "  return events\n"
               "end\n\n";
    };
    const auto data = [](int n) {
        return "on table" + std::to_string(n) +
               "\n  return [[0, 144, 60, 100, 440], [480, 144, 62, 100, 440], \"a name\", #up, "
               "[#tempo: 120, #meter: \"4/4\"]]\nend\n";
    };
    const size_t size = 4u << 20;
    for (const auto& piece :
         {std::function<std::string(int)>(unit), std::function<std::string(int)>(data)}) {
        std::string text;
        for (int n = 0; text.size() < size; ++n)
            text += piece(n);
        const std::string script = ::testing::TempDir() + "quill_program_sized.ls";
        std::ofstream(script, std::ios::binary) << text;
        const long long peak = peakOfRun(script);
        std::remove(script.c_str());
        EXPECT_LT(peak - baseline, 16 * static_cast<long long>(text.size()))
            << "peak " << peak << " bytes over " << baseline << " for " << text.size()
            << " bytes of script";
    }
    std::remove(empty.c_str());
}

// A script is read whole before it compiles: one longer than 16 MiB, or an endless standard
// input, is refused once read that far instead of taking all the memory there is.
TEST(QuillProgram, AScriptLongerThan16MiBIsRefused) {
    const size_t longest = 16u << 20;
    std::string fits = "put 1\n";
    while (fits.size() + 64 <= longest)
        fits += "-- " + std::string(60, 'c') + "\n";
    fits.resize(longest, ' ');
    ProgramRun whole = quill("run " + kFake, fits);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "1\n");
    ProgramRun over = quill("run " + kFake, fits + " ");
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "quill: cannot read the standard input: a script is at most 16 MiB\n");
    EXPECT_EQ(over.out, "");
    const std::string script = ::testing::TempDir() + "quill_program_long.ls";
    std::ofstream(script, std::ios::binary) << fits << " ";
    ProgramRun file = quill("run " + kFake + " " + script, "");
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "quill: cannot read " + script + ": a script is at most 16 MiB\n");
    std::remove(script.c_str());
    // An input that never ends.
    const int endless = std::system(("QUILL_MIDI=virtual timeout 60 " + std::string(QUILL_BIN_DIR) +
                                     "/quill " + kFake + " run - </dev/zero >/dev/null 2>&1")
                                        .c_str());
    EXPECT_EQ(WIFEXITED(endless) ? WEXITSTATUS(endless) : -1, 1);
}

TEST(QuillProgram, ReportsScriptErrorsWithTheirLine) {
    ProgramRun failed = quill("run " + kFake, "put fakeSum(-1, 0)\nput 2\nput fakeSum(1)\nput 3\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "-1\n2\n");
    EXPECT_EQ(
        failed.err,
        "quill: -: 1: fakeSum returned -2147221503 (bad argument)\nquill: -: 3: fakeSum expects 2 "
        "arguments, got "
        "1\n");
}

// The sequencer's new refusing its argument: its failure code by name, as a method's is.
TEST(QuillProgram, ReportsTheCodeOfAFailedNew) {
    if (quill("methods", "").out.find("quillXtra (") == std::string::npos)
        GTEST_SKIP() << "the quillXtra bundle does not register yet";
    // A refused new is reported and gives VOID; the script goes on.
    ProgramRun run = quill("run", "x = new(xtra \"quillXtra\", 1e300)\nput voidP(x)\n");
    EXPECT_EQ(run.err, "quill: -: 1: new returned -2147221503 (bad argument)\n");
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.status, 0);
}

TEST(QuillProgram, ListsMethodsAndHelp) {
    ProgramRun methods = quill("methods " + kFake, "");
    EXPECT_EQ(methods.status, 0);
    EXPECT_NE(methods.out.find("FakeXtra (7 methods)\n  0  new object, integer size\n"),
              std::string::npos)
        << methods.out;
    ProgramRun raw = quill("methods --raw " + kFake, "");
    EXPECT_EQ(raw.out.rfind("xtra FakeXtra -- a test double\nnew object me, integer size\n", 0),
              0u);

    ProgramRun help = quill("--help", "");
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"run [--script FILE ...] [SCRIPT]", "methods", "help"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

TEST(QuillProgram, BadUsage) {
    struct Case {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"frobnicate", 2, "quill: unknown command \"frobnicate\" (see quill help)\n"},
        {"run a b", 2, "usage: quill run [--script FILE ...] [SCRIPT | -i SCRIPT]\n"},
        {"run -i", 2, "usage: quill run [--script FILE ...] [SCRIPT | -i SCRIPT]\n"},
        {"run /nonexistent/script.ls", 1,
         "quill: cannot read /nonexistent/script.ls: no such file\n"},
        {"--xtras", 2, "quill: --xtras needs a folder\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = quill(c.args, "");
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
    ProgramRun none = quill("", "");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("usage: quill"), std::string::npos);
}

TEST(QuillProgram, EveryCommandAnswersHelpAndTheVersion) {
    for (const char* command : {"help", "info", "inputs", "methods", "monitor", "outputs", "play",
                                "record", "render", "roll", "run"}) {
        for (const char* flag : {"-h", "--help"}) {
            ProgramRun run = quill(std::string(command) + " " + flag + " " + kFake, "");
            EXPECT_EQ(run.status, 0) << command << " " << flag << ": " << run.err;
            EXPECT_NE(run.out.find("usage: quill"), std::string::npos) << command << " " << flag;
            EXPECT_EQ(run.err, "") << command << " " << flag;
        }
    }
    ProgramRun version = quill("--version", "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quill ", 0), 0u) << version.out;
}

// Output that cannot be written fails the command, with the reason.
TEST(QuillProgram, AnUnwritableOutputIsAFailure) {
    for (const char* args : {"methods", "help", "--version", "play --help"}) {
        const std::string command = std::string("QUILL_MIDI=virtual QUILL_AUDIO=off ") +
                                    QUILL_BIN_DIR + "/quill " + args + " " + kFake +
                                    " > /dev/full 2>/dev/null";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << args;
        EXPECT_EQ(WEXITSTATUS(raw), 1) << args;
    }
    const std::string err = ::testing::TempDir() + "quill_full_" + std::to_string(getpid());
    const std::string command =
        std::string(QUILL_BIN_DIR) + "/quill methods " + kFake + " > /dev/full 2> " + err;
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(err), "quill: cannot write the output: No space left on device\n");

    // A script, or the message window after one, that prints for ever into a full disk stops.
    const std::string loop = ::testing::TempDir() + "quill_full_loop_" + std::to_string(getpid());
    const std::string quiet = loop + "_quiet";
    std::ofstream(loop) << "repeat while 1\n  put 5\nend repeat\n";
    std::ofstream(quiet) << "x = 1\n";
    const std::string quill = std::string("QUILL_MIDI=virtual QUILL_AUDIO=off ") + QUILL_BIN_DIR +
                              "/quill " + kFake + " run ";
    for (const std::string& command :
         {quill + loop + " < /dev/null", quill + "-i " + loop + " < /dev/null",
          "printf 'put 1\\nrepeat while 1\\nput 5\\nend repeat\\n' | " + quill + "-i " + quiet}) {
        const int raw = std::system((command + " > /dev/full 2> " + err).c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << command;
        EXPECT_EQ(WEXITSTATUS(raw), 1) << command;
        const std::string said = readFile(err);
        EXPECT_NE(said.find("quill: cannot write the output: "), std::string::npos) << said;
    }
    std::remove(loop.c_str());
    std::remove(quiet.c_str());
    std::remove(err.c_str());
}

TEST(QuillProgram, CtrlCEndsAWaitingScript) {
    std::string out = ::testing::TempDir() + "quill_interrupt_" + std::to_string(getpid());
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(input[0], 0);
        close(input[1]);
        FILE* sink = std::freopen(out.c_str(), "w", stdout);
        if (sink == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) _exit(99);
        execl((std::string(QUILL_BIN_DIR) + "/quill").c_str(), "quill", "run", "--xtras",
              FAKE_XTRAS_DIR, static_cast<char*>(nullptr));
        _exit(98);
    }
    close(input[0]);
    const char script[] = "put 1\nwait 30000\nput 2\n";
    ASSERT_EQ(write(input[1], script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    close(input[1]);
    // Generous: the script has long begun waiting when the interrupt comes.
    for (int i = 0; i < 100 && readFile(out) != "1\n"; ++i)
        usleep(20000);
    kill(child, SIGINT);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_EQ(readFile(out), "1\n");
    std::remove(out.c_str());
}

// Through the real sequencer bundle; it waits for the bundle to register.
TEST(QuillProgram, MakesASongWithTheSequencer) {
    if (quill("methods", "").out.find("quillXtra (") == std::string::npos)
        GTEST_SKIP() << "the quillXtra bundle does not register yet";
    ProgramRun song = quill("run", "song = new(xtra \"quillXtra\", 20)\nput song\n");
    EXPECT_EQ(song.status, 0);
    EXPECT_TRUE(
        std::regex_match(song.out, std::regex("<Xtra child \"quillXtra\" [0-9]+ [0-9a-f]+>\n")))
        << song.out;
    // The Xtra as a value: its method table, and new through it.
    ProgramRun named = quill("run",
                             "put line 2 of interface(xtra \"quillXtra\")\n"
                             "put qxGetTrackCount(xtra(\"quillXtra\").new(3))\n");
    EXPECT_EQ(named.out, "\"new object me, integer tracks\"\n3\n") << named.err;
    // The sequencer ends the process when it is unloaded; the script's status still counts.
    ProgramRun failed = quill("run", "song = new(xtra \"quillXtra\", 1)\nput nothing(song)\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "quill: -: 2: unknown name \"nothing\"\n");
}

// Scripts made to exhaust the stack or the memory end with an error, and the sequencer is
// unloaded as usual after them.
TEST(QuillProgram, HostileScriptsEndCleanlyWithTheSequencerLoaded) {
    if (quill("methods", "").out.find("quillXtra (") == std::string::npos)
        GTEST_SKIP() << "the quillXtra bundle does not register yet";
    const std::string song = "song = new(xtra \"quillXtra\", 4)\nqxCreateTrack(song)\n";
    const std::string parentheses =
        "put " + std::string(25000, '(') + "1" + std::string(25000, ')');
    std::string lists, closing;
    for (int i = 0; i < 190; ++i) {
        lists += "[";
        closing += "]";
    }
    struct Hostile {
        std::string script;
        std::string err;
    };
    const Hostile cases[] = {
        {song + parentheses + "\n", "quill: -: 3: syntax error: expression nested too deeply\n"},
        {"on r n\n  if n <= 0 then return qxGetTrackCount(song)\n  return " + lists + "r(n - 1)" +
             closing + "\nend\nglobal song\n" + song + "put r(99)\n",
         "quill: -: 3: expressions and handler calls nested too deeply\n"},
        {song + "a = [1]\nappend(a, a)\nput a + 1\n",
         "quill: -: 5: a list inside itself in arithmetic\n"},
        {song + "s = \"ab\"\nrepeat with i = 1 to 40\n  s = s & s\nend repeat\n",
         "quill: -: 5: a string longer than 16777216 characters\n"},
    };
    for (const Hostile& c : cases) {
        ProgramRun run = quill("run", c.script);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// An allocation that fails is reported as such, and the Xtras are still unloaded. A sanitizer's
// build reserves more address space than the limit allows, so there it is left out.
TEST(QuillProgram, RunningOutOfMemoryEndsTheScript) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's build cannot run under an address space limit";
#endif
    if (quill("methods", "").out.find("quillXtra (") == std::string::npos)
        GTEST_SKIP() << "the quillXtra bundle does not register yet";
    ProgramRun run = quill("run",
                           "song = new(xtra \"quillXtra\", 4)\ns = \"ab\"\n"
                           "repeat with i = 1 to 22\n  s = s & s\nend repeat\nl = []\n"
                           "repeat with i = 1 to 400\n  append(l, s & i)\nend repeat\n",
                           "ulimit -v 1500000;");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quill: -: 8: out of memory\n");
}

}  // namespace
