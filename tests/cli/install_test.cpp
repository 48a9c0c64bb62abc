// The install step as a user takes it: cmake --install into a prefix of its own, then the
// installed quill run with an empty environment, its man page and its shell completions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using Shell = testing_support::ShellRun;
using testing_support::readFile;

Shell shell(const std::string& command) {
    return testing_support::runShell(command);
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ =
            new std::string(::testing::TempDir() + "quill_prefix_" + std::to_string(getpid()));
        install_ = new Shell(shell(std::string(QUILL_CMAKE) + " --install " + QUILL_BUILD_DIR +
                                   " --prefix " + *prefix_));
    }
    static void TearDownTestSuite() {
        static_cast<void>(std::system(("rm -rf " + *prefix_).c_str()));
        delete prefix_;
        delete install_;
    }
    void SetUp() override { ASSERT_EQ(install_->status, 0) << install_->out << install_->err; }

    static std::string path(const std::string& part) { return *prefix_ + "/" + part; }
    // The installed quill with nothing in its environment but what is given here.
    static Shell quill(const std::string& args, const std::string& environment = "") {
        return shell("cd / && env -i " + environment + " " + path(QUILL_INSTALL_BINDIR) +
                     "/quill " + args);
    }

    static std::string* prefix_;
    static Shell* install_;
};

std::string* Installed::prefix_ = nullptr;
Shell* Installed::install_ = nullptr;

TEST_F(Installed, PutsEveryPartInItsPlace) {
    const std::string xtras = std::string(QUILL_INSTALL_LIBDIR) + "/quill/Xtras/";
    const std::string doc = std::string(QUILL_INSTALL_DOCDIR) + "/";
    const std::string data = std::string(QUILL_INSTALL_DATADIR) + "/";
    for (const std::string& part :
         {std::string(QUILL_INSTALL_BINDIR) + "/quill", xtras + "quillXtra.so",
          xtras + "VantorUtility.so", std::string(QUILL_INSTALL_MANDIR) + "/man1/quill.1",
          data + "bash-completion/completions/quill", data + "zsh/site-functions/_quill",
          doc + "README.md", doc + "lingo.md", doc + "lingo-methods.md", doc + "architecture.md",
          doc + "examples/play-demo.lingo", doc + "examples/echo-keyboard.lingo",
          doc + "examples/make-folders.lingo"})
        EXPECT_TRUE(exists(path(part))) << part;
    // Nothing of the build's own comes along: no tests, benchmarks or static libraries.
    const Shell files = shell("cd " + *prefix_ + " && find . -type f | sort");
    EXPECT_EQ(files.out.find(".a\n"), std::string::npos) << files.out;
    EXPECT_EQ(files.out.find("_test"), std::string::npos) << files.out;
}

// With no QUILL_XTRAS, no build folder and no HOME, the installed quill finds its Xtras beside
// itself, renders through the synthesizer and runs a script with both Xtras.
TEST_F(Installed, RunsWithAnEmptyEnvironment) {
    const Shell version = quill("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quill ", 0), 0u) << version.out;

    const Shell methods = quill("methods");
    EXPECT_EQ(methods.status, 0) << methods.err;
    EXPECT_NE(methods.out.find("quillXtra ("), std::string::npos) << methods.out;
    EXPECT_NE(methods.out.find("VantorUtility ("), std::string::npos) << methods.out;

    const std::string midi = testing_support::fixture("smf-conductor-two-channels.mid");
    const Shell info = quill("info " + midi);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("[[0, 120], [960, 100]]"), std::string::npos) << info.out;

    const std::string wav = *prefix_ + "/song.wav";
    const Shell render = quill("render " + midi + " " + wav +
                               " --seconds=1 --soundfont /usr/share/sounds/sf2/TimGM6mb.sf2");
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(exists(wav));

    const Shell script = shell(
        "printf 'put objectp(new(xtra \"quillXtra\", 4)), "
        "objectp(new(xtra \"VantorUtility\"))\\n' | env -i " +
        path(QUILL_INSTALL_BINDIR) + "/quill run");
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out, "1 1\n");

    // QUILL_XTRAS and --xtras still choose another folder.
    const Shell elsewhere = quill("methods", "QUILL_XTRAS=/nonexistent");
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_NE(elsewhere.err.find("/nonexistent"), std::string::npos) << elsewhere.err;
}

// The options each command's --help lists, from its "options:" lines.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help.substr(
        help.find("options:") == std::string::npos ? help.size() : help.find("options:")));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  -", 0) == 0) options.insert(line.substr(2, line.find(' ', 2) - 2));
    return options;
}

// The man page, the bash and the zsh completion name every option that --help lists; the man
// page formats without a warning and the completion completes.
TEST_F(Installed, TheManPageAndTheCompletionsAgreeWithHelp) {
    const std::string man = readFile(path(std::string(QUILL_INSTALL_MANDIR) + "/man1/quill.1"));
    const std::string bash =
        path(std::string(QUILL_INSTALL_DATADIR) + "/bash-completion/completions/quill");
    const std::string zsh = path(std::string(QUILL_INSTALL_DATADIR) + "/zsh/site-functions/_quill");
    const std::string bashText = readFile(bash);
    const std::string zshText = readFile(zsh);
    // roff writes each dash of an option as \-.
    auto inRoff = [](std::string option) {
        for (size_t at = option.find('-'); at != std::string::npos; at = option.find('-', at + 2))
            option.insert(at, "\\");
        return option;
    };
    for (const char* command : {"help", "info", "inputs", "methods", "monitor", "outputs", "play",
                                "record", "render", "roll", "run"}) {
        const Shell help = quill(std::string(command) + " --help");
        ASSERT_EQ(help.status, 0) << command;
        // An item of its own under COMMANDS.
        EXPECT_TRUE(std::regex_search(
            man, std::regex(std::string("\\.TP\n\\.B[IR]? \"?") + command + "[ \"\n]")))
            << command;
        for (const std::string& option : helpOptions(help.out)) {
            EXPECT_NE(man.find(inRoff(option)), std::string::npos) << command << " " << option;
            EXPECT_NE(bashText.find(option), std::string::npos) << command << " " << option;
            EXPECT_NE(zshText.find(option + "["), std::string::npos) << command << " " << option;
        }
    }
    EXPECT_EQ(helpOptions(quill("render --help").out).count("--gain"), 1u);

    if (exists("/usr/bin/groff")) {
        const Shell formatted =
            shell("groff -man -ww -z " + path(std::string(QUILL_INSTALL_MANDIR) + "/man1/quill.1"));
        EXPECT_EQ(formatted.status, 0);
        EXPECT_EQ(formatted.err, "");
    }
    if (exists("/usr/bin/zsh")) {
        EXPECT_EQ(shell("zsh -n " + zsh).status, 0);
    }

    const struct Case {
        const char* words;
        const char* completed;
    } cases[] = {
        {"quill pl", "play"},
        {"quill help ren", "render"},
        {"quill render --ga", "--gain"},
        {"quill --xtras /tmp ro", "roll"},
        {"quill play --sp", "--split-channels"},
    };
    for (const Case& c : cases) {
        const Shell completed = shell("bash -c 'source " + bash + "; COMP_WORDS=(" + c.words +
                                      "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quill; echo "
                                      "\"${COMPREPLY[*]}\"'");
        EXPECT_EQ(completed.out, std::string(c.completed) + "\n") << c.words << completed.err;
    }
}

}  // namespace
