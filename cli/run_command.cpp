#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/history_file.h"
#include "cli/line_editor.h"
#include "cli/message_window.h"
#include "cli/output_file.h"
#include "cli/output_watch.h"
#include "cli/session.h"
#include "cli/settings_file.h"
#include "cli/song_export.h"
#include "cli/stop_signals.h"
#include "cli/terminal_line_editor.h"
#include "lingo/builtins.h"
#include "lingo/operators.h"
#include "lingo/script_runner.h"

namespace quill {
namespace {

std::atomic<lingo::ScriptRunner*> activeRunner{nullptr};

// Inside the signal handler: the runner's stop request is an atomic flag.
void stopRunner() {
    if (lingo::ScriptRunner* runner = activeRunner.load(); runner != nullptr) runner->requestStop();
}

// Output that cannot be written stops the script too, but the report is the output's own.
void stopRunnerQuietly() {
    if (lingo::ScriptRunner* runner = activeRunner.load(); runner != nullptr)
        runner->requestQuietStop();
}

// The script's output, handed on to the standard output; once a write fails (a full disk) the
// script is stopped by stop(), as a closed pipe stops it: a script that prints in a loop would
// otherwise go on unseen for ever.
class StoppingOutput : public std::streambuf {
  public:
    StoppingOutput(std::streambuf* target, void (*stop)()) : target_(target), stop_(stop) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)),
                                     traits_type::eof()))
            return failed();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::streamsize put = target_->sputn(text, count);
        if (put != count) failed();
        return put;
    }
    int sync() override { return target_->pubsync() == 0 ? 0 : (failed(), -1); }

  private:
    int_type failed() {
        stop_();
        return traits_type::eof();
    }
    std::streambuf* target_;
    void (*stop_)();
};

// Ctrl-C in the message window stops the running statement, or else drops the line being typed;
// the window goes on. The terminal has echoed ^C; the report of the stop goes on a line of its own.
bool lineAfterInterrupt = false;

void interruptWindow(int) {
    if (!interruptMessageWindow())
        TerminalLineEditor::cancelLine();
    else if (lineAfterInterrupt && write(STDOUT_FILENO, "\n", 1) < 0)
        return;  // nothing to do about a terminal that cannot be written
}

// The stop path's hook in the window: inside the signal handler, atomic flags only.
void stopWindow() {
    interruptMessageWindow();
    TerminalLineEditor::endInput();
}

// Output the window cannot write ends it: the statement stops and no other runs.
void endWindow() {
    endMessageWindow();
    TerminalLineEditor::endInput();
}

const char kUsage[] = "usage: quill run [--script FILE ...] [SCRIPT | -i SCRIPT]";

// A script is compiled whole and takes many times its size while it does: longer text (an
// endless standard input, say) is refused once it has been read this far.
constexpr size_t kLongestScript = 16u << 20;

constexpr const char* kTooLong = "a script is at most 16 MiB";

// Reads the whole stream into source; false when it holds more than kLongestScript bytes.
bool readScript(std::istream& in, std::string* source) {
    source->clear();
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        if (source->size() + static_cast<size_t>(in.gcount()) > kLongestScript) return false;
        source->append(block, static_cast<size_t>(in.gcount()));
    }
    return true;
}

const char kLanguage[] =
    "usage: quill run [SCRIPT]   (standard input without SCRIPT or with -)\n"
    "       quill run -i SCRIPT  (the script, then the message window)\n"
    "       --script FILE        (repeatable) a parent script, named after the file without\n"
    "                            its folder and extension: --script lib/Dog.ls is script \"Dog\"\n"
    "\n"
    "On a terminal, quill run (and quill alone) opens the message window: each statement runs\n"
    "as soon as it is complete, in one lasting scope, with the Xtras loaded all along; a block\n"
    "gathers its lines behind \". \"; put prints \"-- value\"; an error is reported and the\n"
    "window goes on. What a handler prints while the prompt waits (qxMIDIInWaiting) comes above\n"
    "the line being typed, which is drawn again. Ctrl-C stops a statement (or drops the line),\n"
    "Ctrl-D or quit ends it (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2 too, with 128 + the\n"
    "signal's number).\n"
    "History: $XDG_STATE_HOME/quill/history (~/.local/state/quill/history); QUILL_HISTORY=FILE\n"
    "moves it, QUILL_HISTORY= (empty) keeps none.\n"
    "\n"
    "One statement a line; -- starts a comment; \\ at the end of a line joins the next.\n"
    "  name = expression          put expression          global name, ...\n"
    "  qxCreateTrack(song)        qxSetTrackMute song, 1, 1      -- calls, with or without ()\n"
    "  song = new(xtra \"quillXtra\", 4)     -- a child object, <Xtra child \"quillXtra\" 2 1f>;\n"
    "                                       VOID, with the code reported, if the Xtra refuses\n"
    "  song = xtra(\"quillXtra\").new(4)                 -- the same\n"
    "  on name a, b ... return value ... end              -- a handler; callable by name\n"
    "  if c then statement [else statement]   (the else, and else if c then statement\n"
    "                             before it, may begin the next lines)\n"
    "  if c then ... else if c then ... else ... end if\n"
    "  case x of 1: ... 2, 3: ... otherwise ... end case\n"
    "  repeat while c ... end repeat     repeat with i = 1 to n (down to) ... end repeat\n"
    "  repeat with x in list ... end repeat      exit repeat      next repeat\n"
    "  wait 500                   -- milliseconds; the input handler qxMIDIInWaiting runs now\n"
    "  put a, b                   put x into/after/before v     put x into word 2 of line 3 of v\n"
    "  delete item 2 of v         do \"text\"      nothing      halt\n"
    "  set the itemDelimiter to \"/\"       the floatPrecision = 2   (-2: no trailing zeros)\n"
    "  alert \"text\"               -- to standard error        trace(x)  -- shows nothing\n"
    "  showGlobals                -- name = value, each          clearGlobals  -- all VOID\n"
    "Values: 12, -3, 1.5, \"text\", #symbol, [1, 2], [#key: value], [:], VOID, TRUE, FALSE,\n"
    "  EMPTY, SPACE, TAB, QUOTE, RETURN (numToChar(13), shown as a line break), BACKSPACE,\n"
    "  ENTER, PI.\n"
    "Operators: + - * / mod, = <> < > <= >=, contains, starts, and or not, & and &&,\n"
    "  list[i], plist[#key] (VOID when missing), list.count, list.append(x), plist.key.\n"
    "Chunks: char/word/item/line N (to M) of s, the number of chars/words/items/lines in s,\n"
    "  the last item of s, s.char[i], s.word[1..3], s.line[2].item[1], s.char.count.\n"
    "Functions: count getAt setAt append add addAt deleteAt deleteOne deleteAll getLast getPos\n"
    "  getOne getProp getaProp setProp setaProp addProp deleteProp getPropAt findPos\n"
    "  findPosNear sort duplicate list string integer float value symbol voidp listp integerp\n"
    "  floatp stringp symbolp objectp ilk (ilk(x, #type): whether it is one) abs min max (of\n"
    "  values or of one list, property lists too) length chars offset charToNum numToChar\n"
    "  random sqrt power sin cos tan atan exp log pi bitAnd bitOr bitXor bitNot param\n"
    "  startTimer alert trace showGlobals clearGlobals.\n"
    "Xtras: xtra \"name\" and xtra(i) are values (printed, compared, first in new(x, ...));\n"
    "  xtra(i).name (the name of xtra i), the number of xtras, interface(xtra \"name\") (its\n"
    "  method table).\n"
    "The properties: itemDelimiter, floatPrecision, maxInteger, paramCount, timer, date, time,\n"
    "  short, abbreviated (abbrev, abbr) and long date and time, systemDate (\"YYYY-MM-DD\"),\n"
    "  milliSeconds, ticks, trace, moviePath (the script's folder, ending in /). Floats show the\n"
    "  floatPrecision's decimals wherever they become text: put, lists, string(), &, chunks.\n"
    "Parent scripts: property and global declarations and handlers, in a --script FILE or\n"
    "  in a block script \"name\" ... end script; o = new(script \"name\", args) or\n"
    "  script(\"name\").new(args) runs on new me ... return me end; o.prop, the prop of o,\n"
    "  o.prop = x, set the prop of o to x, getaProp/setaProp; o.handler(args), handler(o,\n"
    "  args), call(#handler, o or [objects], args), callAncestor(#handler, me, args),\n"
    "  handler(o, #name); property ancestor: properties and handlers fall through to it (100\n"
    "  deep). put o shows <offspring \"name\" REFERENCES NUMBER>; ilk(o) is #instance.\n"
    "Not covered, of parent scripts: cast members, behaviours and sprites, the actorList,\n"
    "  rawNew, properties added at run time (setting an undeclared one is an error), count(o),\n"
    "  getPropAt.\n"
    "A variable outside handlers is global; a handler sees it after `global name` in its body\n"
    "  or at the top level of its script (in the window: on an earlier line); declared and\n"
    "  never set, it is VOID.\n"
    "Errors print \"quill: FILE: LINE: message\" (FILE the script's, a parent script's file\n"
    "for its handlers, - for standard input and the window's lines) and end the script with\n"
    "status 1; a method that\n"
    "returns a failure code is reported the same way and the script goes on. Ctrl-C (or SIGTERM,\n"
    "SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2) stops it between statements and ends with 128 + the "
    "signal's number.\n";

// The MIDI output that scripts choose; a destination that went away by the end is reported.
cli::OutputWatch& outputWatch() {
    static cli::OutputWatch* watch = new cli::OutputWatch;  // the host's observer outlives us
    return *watch;
}

// saveMIDIFile(song, path) of scripts and the message window: the song read through the
// sequencer's methods and written by the command's one MIDI file writer and write rule.
void installSongFileWriter(host::Host& host) {
    lingo::installSongFileWriter([&host](const host::Value& song, const std::string& path) {
        host::Xtra* xtra = host.findXtra("quillXtra");
        std::string why = xtra == nullptr ? "the sequencer Xtra is not loaded" : "";
        cli::SmfWriterSong file;
        if (why.empty() && cli::exportSong(*xtra, song, &file, &why) &&
            cli::writeSmfFile(file, path, &why))
            return host::Value::integer(0);
        throw lingo::ScriptFailure{"saveMIDIFile: cannot write " + cli::printable(path) + ": " +
                                   why};
    });
}

host::Host& openWatchedHost(CommandContext& context) {
    host::Host& host = openHost(context);
    static const bool following =
        (outputWatch().followCalls(host), installSongFileWriter(host), true);
    static_cast<void>(following);
    return host;
}

// status, or 1 with the report when the chosen MIDI output went away while the script ran.
int statusAfterOutput(CommandContext& context, int status) {
    if (!outputWatch().wentAway()) return status;
    context.err << outputWatch().report() << std::endl;
    return status == 0 ? 1 : status;
}

// The message window, on the terminal's line editor or, when standard input or output is not a
// terminal (quill run -i SCRIPT < lines, quill run > log), on plain lines of standard input.
int runWindow(CommandContext& context, const std::string& script, const std::string& scriptFile,
              const std::vector<ParentScriptText>& parentScripts) {
    // The terminal's editor first, so keys typed while the Xtras load wait for the first line.
    std::string history = historyPath();
    std::unique_ptr<TerminalLineEditor> terminal;
    std::unique_ptr<StreamLines> stream;
    LineEditor* lines = nullptr;
    // The editor draws on standard output: with that going elsewhere, plain lines are read.
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
        // A device, a FIFO or a folder where the history would be is left alone.
        if (const std::string problem = historyProblem(history); !problem.empty()) {
            context.err << "quill: cannot keep the history in " << cli::printable(history) << ": "
                        << problem << "; this session keeps no history" << std::endl;
            history.clear();
        }
        lines = (terminal = std::make_unique<TerminalLineEditor>(history)).get();
    } else {
        lines = (stream = std::make_unique<StreamLines>(std::cin)).get();
    }
    host::Host& host = openWatchedHost(context);
    StoppingOutput output(context.out.rdbuf(), endWindow);
    std::ostream out(&output);
    lineAfterInterrupt = isatty(STDOUT_FILENO) == 1;
    // SIGTERM, SIGHUP and the other stop signals take the commands' stop path: the statement stops,
    // the window ends and the Xtras unload. Ctrl-C is the window's own.
    installStopSignals(stopWindow);
    struct sigaction action {};
    action.sa_handler = interruptWindow;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGINT, &action, &previous);
    int status = stopSignal() != 0 ? 1
                                   : runMessageWindow(host, *lines, out, context.err, script,
                                                      parentScripts, scriptFile);
    sigaction(SIGINT, &previous, nullptr);
    status = statusAfterOutput(context, status);
    if (terminal != nullptr) {
        if (const std::string problem = terminal->keepHistory(); !problem.empty())
            context.err << "quill: cannot keep the history in " << cli::printable(history) << ": "
                        << problem << std::endl;
    }
    return statusAfterSignals(status);
}

// Reads the file whole into *text; false after reporting why it cannot be read.
bool readSource(CommandContext& context, const std::string& path, std::string* text) {
    const std::string problem = cli::inputProblem(path);
    std::ifstream file;
    if (problem.empty()) file.open(path, std::ios::binary);
    if (!problem.empty() || !file) {
        context.err << "quill: cannot read " << cli::printable(path) << ": "
                    << (problem.empty() ? std::strerror(errno) : problem) << std::endl;
        return false;
    }
    if (!readScript(file, text)) {
        context.err << "quill: cannot read " << cli::printable(path) << ": " << kTooLong
                    << std::endl;
        return false;
    }
    if (file.bad()) {
        context.err << "quill: cannot read " << cli::printable(path) << ": " << std::strerror(errno)
                    << std::endl;
        return false;
    }
    return true;
}

// A parent script's name: the file's base name without its extension.
std::string scriptName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// Takes the --script FILE and --soundfont FILE options out of the arguments and reads the
// scripts' files; after "--" (taken out too, and said in *operands) every argument stays. 2 for
// a usage error, 1 for a file that cannot be read or a second script of one name, 0 otherwise.
int takeParentScripts(CommandContext& context, std::vector<ParentScriptText>* scripts,
                      bool* operands) {
    std::vector<std::string> rest;
    *operands = false;
    for (size_t i = 0; i < context.args.size(); ++i) {
        if (*operands) {
            rest.push_back(context.args[i]);
            continue;
        }
        if (context.args[i] == "--") {
            *operands = true;
            continue;
        }
        if (context.args[i] == "--soundfont") {
            if (i + 1 >= context.args.size() || context.args[i + 1].empty()) {
                context.err << kUsage << std::endl;
                return 2;
            }
            if (const std::string why = chooseSoundFont(context.args[++i]); !why.empty()) {
                context.err << "quill: " << why << std::endl;
                return 1;
            }
            continue;
        }
        if (context.args[i] != "--script") {
            rest.push_back(context.args[i]);
            continue;
        }
        if (i + 1 >= context.args.size()) {
            context.err << kUsage << std::endl;
            return 2;
        }
        const std::string& path = context.args[++i];
        ParentScriptText script{scriptName(path), {}, path};
        if (script.name.empty()) {
            context.err << "quill: --script \"" << cli::printable(path) << "\" names no script"
                        << std::endl;
            return 2;
        }
        for (const ParentScriptText& other : *scripts) {
            if (host::equalsIgnoringCase(other.name, script.name)) {
                context.err << "quill: two scripts named \"" << script.name << "\"" << std::endl;
                return 1;
            }
        }
        if (!readSource(context, path, &script.source)) return 1;
        scripts->push_back(std::move(script));
    }
    context.args = std::move(rest);
    return 0;
}

int runScript(CommandContext& context) {
    if (context.args.size() == 1 && (context.args[0] == "--help" || context.args[0] == "-h")) {
        context.out << kLanguage;
        return 0;
    }
    std::vector<ParentScriptText> parentScripts;
    bool operands = false;
    if (const int status = takeParentScripts(context, &parentScripts, &operands); status != 0)
        return status;
    const bool interactive = !operands && context.args.size() == 2 && context.args[0] == "-i";
    if ((context.args.size() > 1 && !interactive) ||
        (!operands && context.args.size() == 1 && context.args[0] == "-i")) {
        context.err << kUsage << std::endl;
        return 2;
    }
    // A stop signal from here on ends the script between statements, so the Xtras are still
    // unloaded properly (the sequencer silences its notes); a second one ends the program at once.
    installStopSignals(stopRunner);
    if (context.args.empty() && isatty(STDIN_FILENO) == 1)
        return runWindow(context, "", "-", parentScripts);
    // -i SCRIPT: the script is read as any other, then the window opens.
    if (interactive) context.args.erase(context.args.begin());
    std::string source;
    const bool fromInput =
        !interactive && (context.args.empty() || (!operands && context.args[0] == "-"));
    const std::string file = fromInput ? "-" : context.args[0];
    if (fromInput) {
        if (!readScript(std::cin, &source)) {
            context.err << "quill: cannot read the standard input: " << kTooLong << std::endl;
            return statusAfterSignals(1);
        }
    } else if (!readSource(context, context.args[0], &source)) {
        return statusAfterSignals(1);
    }
    if (stopSignal() != 0) return statusAfterSignals(1);
    if (interactive) return runWindow(context, source, file, parentScripts);
    host::Host& host = openWatchedHost(context);
    StoppingOutput output(context.out.rdbuf(), stopRunnerQuietly);
    std::ostream out(&output);
    lingo::ScriptRunner runner(host, out, context.err);
    for (const ParentScriptText& parent : parentScripts)
        if (runner.addScript(parent.name, parent.source, parent.file) != 0)
            return statusAfterSignals(1);
    activeRunner.store(&runner);
    if (stopSignal() != 0) runner.requestStop();  // came while the Xtras loaded
    const int status = runner.run(source, file);
    activeRunner.store(nullptr);
    return statusAfterSignals(statusAfterOutput(context, status));
}

const CommandRegistration registration{
    {"run",
     "run [--script FILE ...] [SCRIPT]",
     "run a Lingo script from a file or standard input, with the Xtras' methods; on a terminal, "
     "the message window, after a script with -i SCRIPT (--help: the language)",
     runScript,
     {{"--script FILE", "add the parent script in FILE, named after the file (repeatable)"},
      {"-i SCRIPT", "run SCRIPT, then open the message window with its handlers and globals"},
      {"--soundfont FILE", "the synthesizer's SoundFont (in place of QUILL_SOUNDFONT)"}}}};

}  // namespace
}  // namespace quill
