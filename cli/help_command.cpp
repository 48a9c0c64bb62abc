#include <ostream>

#include "cli/command.h"

namespace quill {
namespace {

int runHelp(CommandContext& context) {
    if (!context.args.empty()) {
        const Command* command = findCommand(context.args[0]);
        if (command == nullptr) {
            context.err << "quill: unknown command \"" << context.args[0] << "\"" << std::endl;
            return 2;
        }
        context.out << "usage: quill " << command->usage << "\n  " << command->summary << "\n";
        return 0;
    }
    context.out << "usage: quill [--xtras DIR] COMMAND [ARGS]\n\ncommands:\n";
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
