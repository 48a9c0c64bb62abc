#include <algorithm>
#include <cstring>
#include <ostream>
#include <string_view>

#include "cli/command.h"

namespace quill {

namespace {

// Each entry's text wrapped at 80 columns under its own column, beside the entries' names.
void describeList(const char* heading, const std::vector<CommandOption>& entries,
                  std::ostream& out) {
    if (entries.empty()) return;
    size_t width = 0;
    for (const CommandOption& entry : entries)
        width = std::max(width, std::strlen(entry.spelling));
    const size_t column = width + 4;
    const size_t room = column + 24 < 80 ? 80 - column : 24;
    out << "\n" << heading << ":\n";
    for (const CommandOption& entry : entries) {
        out << "  " << entry.spelling << std::string(column - 2 - std::strlen(entry.spelling), ' ');
        std::string_view text = entry.text;
        while (text.size() > room) {
            size_t cut = text.rfind(' ', room);
            if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
            if (cut == std::string_view::npos) break;
            out << text.substr(0, cut) << "\n" << std::string(column, ' ');
            text.remove_prefix(cut + 1);
        }
        out << text << "\n";
    }
}

}  // namespace

void describeCommand(const Command& command, std::ostream& out) {
    out << "usage: quill " << command.usage << "\n  " << command.summary << "\n";
    describeList("options", command.options, out);
    describeList("keys, while it plays on a terminal", command.keys, out);
}

bool asksForHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

std::string optionName(const CommandOption& option) {
    const char* space = std::strchr(option.spelling, ' ');
    return space == nullptr ? std::string(option.spelling)
                            : std::string(option.spelling, space - option.spelling);
}

bool takesValue(const CommandOption& option) {
    return std::strchr(option.spelling, ' ') != nullptr;
}

bool splitOptionValues(const Command& command, std::vector<std::string>* args,
                       std::string* problem) {
    std::vector<std::string> split;
    bool operands = false;
    for (std::string& a : *args) {
        const size_t equals = a.find('=');
        if (operands || a.rfind("--", 0) != 0 || equals == std::string::npos) {
            operands = operands || a == "--";
            split.push_back(std::move(a));
            continue;
        }
        const std::string name = a.substr(0, equals);
        const auto option =
            std::find_if(command.options.begin(), command.options.end(),
                         [&](const CommandOption& o) { return optionName(o) == name; });
        if (option != command.options.end() && !takesValue(*option)) {
            *problem = name + " takes no value";
            return false;
        }
        if (option == command.options.end()) {
            split.push_back(std::move(a));
            continue;
        }
        split.push_back(name);
        split.push_back(a.substr(equals + 1));
    }
    *args = std::move(split);
    return true;
}

namespace {

int runHelp(CommandContext& context) {
    if (!context.args.empty() && context.args[0] == "--") context.args.erase(context.args.begin());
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
                   "commands (quill help COMMAND: its options):\n";
    for (const Command& command : commands())
        context.out << "  " << command.usage << "\n      " << command.summary << "\n";
    context.out << "\nThe Xtras come from --xtras DIR, else QUILL_XTRAS, else the folder installed "
                   "with the program\n(build/Xtras beside build/bin in a build). Settings: "
                   "$XDG_CONFIG_HOME/quill/config (man quill).\n";
    return 0;
}

const CommandRegistration registration{
    {"help", "help [COMMAND]", "show the commands, or how to use one", runHelp, {}}};

}  // namespace
}  // namespace quill
