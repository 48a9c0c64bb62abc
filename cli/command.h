// The quill program's subcommands. Each lives in a file of its own and registers itself here:
//
//   namespace { int runPlay(quill::CommandContext& c) { ... }
//   const quill::CommandRegistration registration{{"play", "play FILE.mid [--loop FROM TO]",
//                                                  "play a MIDI file", runPlay}}; }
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

struct Command {
    const char* name;
    const char* usage;    // the arguments, e.g. "run [SCRIPT]"
    const char* summary;  // one line for quill help
    int (*run)(CommandContext& context);
};

class CommandRegistration {
  public:
    explicit CommandRegistration(const Command& command);
};

// Sorted by name.
std::vector<Command> commands();
const Command* findCommand(const std::string& name);

// A command's usage line and summary, as quill help COMMAND and COMMAND --help print them.
void describeCommand(const Command& command, std::ostream& out);

// True when the arguments ask for help (-h or --help among them).
bool asksForHelp(const std::vector<std::string>& args);

}  // namespace quill
