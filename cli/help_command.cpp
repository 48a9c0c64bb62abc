#include <ostream>

#include "cli/command.h"

namespace quill {

void describeCommand(const Command& command, std::ostream& out) {
    out << "usage: quill " << command.usage << "\n  " << command.summary << "\n";
}

bool asksForHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") return true;
    return false;
}

namespace {

int runHelp(CommandContext& context) {
    if (!context.args.empty()) {
        const Command* command = findCommand(context.args[0]);
        if (command == nullptr) {
            context.err << "quill: unknown command \"" << context.args[0] << "\"" << std::endl;
            return 2;
        }
        describeCommand(*command, context.out);
        return 0;
    }
    context.out << "usage: quill [--xtras DIR] COMMAND [ARGS]   (quill --version: the version)\n\n"
                   "commands:\n";
    for (const Command& command : commands())
        context.out << "  " << command.usage << "\n      " << command.summary << "\n";
    context.out << "\nThe Xtras come from build/Xtras beside the program, or QUILL_XTRAS, or "
                   "--xtras DIR.\n";
    return 0;
}

const CommandRegistration registration{
    {"help", "help [COMMAND]", "show the commands, or how to use one", runHelp}};

}  // namespace
}  // namespace quill
