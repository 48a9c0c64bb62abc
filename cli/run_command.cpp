#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/command.h"
#include "cli/session.h"
#include "lingo/script_runner.h"

namespace quill {
namespace {

lingo::ScriptRunner* activeRunner = nullptr;

void interrupt(int) {
    if (activeRunner != nullptr) activeRunner->requestStop();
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
    "returns a failure code is reported the same way and the script goes on. Ctrl-C stops it.\n";

int runScript(CommandContext& context) {
    if (context.args.size() == 1 && (context.args[0] == "--help" || context.args[0] == "-h")) {
        context.out << kLanguage;
        return 0;
    }
    if (context.args.size() > 1) {
        context.err << "usage: quill run [SCRIPT]" << std::endl;
        return 2;
    }
    std::string source;
    if (context.args.empty() || context.args[0] == "-") {
        source.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(context.args[0], std::ios::binary);
        if (!file) {
            context.err << "quill: cannot read " << context.args[0] << std::endl;
            return 1;
        }
        source.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    host::Host& host = openHost(context);
    lingo::ScriptRunner runner(host, context.out, context.err);
    // Ctrl-C ends the script between statements, so the Xtras are still unloaded properly
    // (the sequencer silences its notes); a second Ctrl-C ends the program at once.
    activeRunner = &runner;
    struct sigaction action {};
    action.sa_handler = interrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGINT, &action, &previous);
    int status = runner.run(source);
    sigaction(SIGINT, &previous, nullptr);
    activeRunner = nullptr;
    return status;
}

const CommandRegistration registration{
    {"run", "run [SCRIPT]",
     "run a Lingo script from a file or standard input, with the Xtras' methods (--help: the "
     "language)",
     runScript}};

}  // namespace
}  // namespace quill
