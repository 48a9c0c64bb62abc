#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/command.h"
#include "cli/output_file.h"
#include "cli/session.h"
#include "cli/stop_signals.h"
#include "lingo/script_runner.h"

namespace quill {
namespace {

std::atomic<lingo::ScriptRunner*> activeRunner{nullptr};

// Inside the signal handler: the runner's stop request is an atomic flag.
void stopRunner() {
    if (lingo::ScriptRunner* runner = activeRunner.load(); runner != nullptr) runner->requestStop();
}

const char kLanguage[] =
    "usage: quill run [SCRIPT]   (standard input without SCRIPT or with -)\n"
    "\n"
    "One statement a line; -- starts a comment; \\ at the end of a line joins the next.\n"
    "  name = expression          put expression          global name, ...\n"
    "  qxCreateTrack(song)        qxSetTrackMute song, 1, 1      -- calls, with or without ()\n"
    "  song = new(xtra \"quillXtra\", 4)                 -- a child object of an Xtra\n"
    "  on name a, b ... return value ... end              -- a handler; callable by name\n"
    "  if c then statement [else statement]\n"
    "  if c then ... else if c then ... else ... end if\n"
    "  case x of 1: ... 2, 3: ... otherwise ... end case\n"
    "  repeat while c ... end repeat     repeat with i = 1 to n (down to) ... end repeat\n"
    "  repeat with x in list ... end repeat      exit repeat      next repeat\n"
    "  wait 500                   -- milliseconds; the input handler qxMIDIInWaiting runs now\n"
    "Values: 12, -3, 1.5, \"text\", #symbol, [1, 2], [#key: value], [:], VOID, TRUE, FALSE.\n"
    "Operators: + - * / mod, = <> < > <= >=, and or not, & and && (join with a space),\n"
    "  list[i], plist[#key], list.count, list.append(x), plist.key.\n"
    "Functions: count getAt setAt append add deleteAt getLast getPos getOne getProp getaProp\n"
    "  setProp setaProp addProp deleteProp getPropAt list string integer float value symbol\n"
    "  voidp listp integerp floatp stringp symbolp objectp ilk abs min max length chars offset\n"
    "  charToNum numToChar random; the milliSeconds, the ticks.\n"
    "A variable outside handlers is global; a handler sees it after `global name`.\n"
    "Errors print \"quill: LINE: message\" and end the script with status 1; a method that\n"
    "returns a failure code is reported the same way and the script goes on. Ctrl-C (or SIGTERM,\n"
    "SIGHUP) stops it between statements and ends with 128 + the signal's number.\n";

int runScript(CommandContext& context) {
    if (context.args.size() == 1 && (context.args[0] == "--help" || context.args[0] == "-h")) {
        context.out << kLanguage;
        return 0;
    }
    if (context.args.size() > 1) {
        context.err << "usage: quill run [SCRIPT]" << std::endl;
        return 2;
    }
    // A stop signal from here on ends the script between statements, so the Xtras are still
    // unloaded properly (the sequencer silences its notes); a second one ends the program at once.
    installStopSignals(stopRunner);
    std::string source;
    if (context.args.empty() || context.args[0] == "-") {
        source.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        const std::string& path = context.args[0];
        const std::string problem = cli::inputProblem(path);
        std::ifstream file;
        if (problem.empty()) file.open(path, std::ios::binary);
        if (!problem.empty() || !file) {
            context.err << "quill: cannot read " << path << ": "
                        << (problem.empty() ? std::strerror(errno) : problem) << std::endl;
            return statusAfterSignals(1);
        }
        source.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) {
            context.err << "quill: cannot read " << path << ": " << std::strerror(errno)
                        << std::endl;
            return statusAfterSignals(1);
        }
    }
    if (stopSignal() != 0) return statusAfterSignals(1);
    host::Host& host = openHost(context);
    lingo::ScriptRunner runner(host, context.out, context.err);
    activeRunner.store(&runner);
    if (stopSignal() != 0) runner.requestStop();  // came while the Xtras loaded
    const int status = runner.run(source);
    activeRunner.store(nullptr);
    return statusAfterSignals(status);
}

const CommandRegistration registration{
    {"run", "run [SCRIPT]",
     "run a Lingo script from a file or standard input, with the Xtras' methods (--help: the "
     "language)",
     runScript}};

}  // namespace
}  // namespace quill
