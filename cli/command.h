// The quill program's subcommands. Each lives in a file of its own and registers itself here:
//
//   namespace { int runPlay(quill::CommandContext& c) { ... }
//   const quill::CommandRegistration registration{{"play", "play FILE.mid [--loop FROM TO]",
//                                                  "play a MIDI file", runPlay,
//                                                  {{"--loop FROM TO", "play bars FROM to TO"}}}};
//                                                  }
//
// The options listed are those the command takes: the program splits "--name=value" of an
// option that takes a value into two arguments, refuses a value given to one that takes none,
// and prints the list with the command's help. After "--" every argument is an operand; each
// command's own parser honours it.
//
// A command returns the program's exit status: 0 success, 1 failure, 2 bad usage.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quill {

struct CommandContext {
    std::vector<std::string> args;  // after the command's name; --xtras already taken out
    std::string xtrasFolder;        // --xtras, else QUILL_XTRAS, else Xtras beside the program
    std::ostream& out;
    std::ostream& err;
};

// One option: its spelling with the values it takes ("--loop FROM TO", "--metronome") and a line
// of text.
struct CommandOption {
    const char* spelling;
    const char* text;
};

struct Command {
    const char* name;
    const char* usage;    // the arguments, e.g. "run [SCRIPT]"
    const char* summary;  // one line for quill help
    int (*run)(CommandContext& context);
    std::vector<CommandOption> options;
    std::vector<CommandOption> keys{};  // what keys typed at a terminal do while it runs
};

class CommandRegistration {
  public:
    explicit CommandRegistration(const Command& command);
};

// Sorted by name.
std::vector<Command> commands();
const Command* findCommand(const std::string& name);

// A command's usage line, summary, options and keys, as quill help COMMAND and COMMAND --help print
// them.
void describeCommand(const Command& command, std::ostream& out);

// True when the arguments ask for help (-h or --help among them, before any "--").
bool asksForHelp(const std::vector<std::string>& args);

// The option's name alone ("--loop" of "--loop FROM TO"), and whether it takes a value.
std::string optionName(const CommandOption& option);
bool takesValue(const CommandOption& option);

// Splits each "--name=value" before "--" into "--name" and "value" where the command's option
// takes a value; false, with the problem in words, for "--name=value" of an option that takes
// none. Names the command does not list are left for its parser to refuse.
bool splitOptionValues(const Command& command, std::vector<std::string>* args,
                       std::string* problem);

}  // namespace quill
