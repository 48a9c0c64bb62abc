#include <algorithm>
#include <cstring>

#include "cli/command.h"

namespace quill {
namespace {

std::vector<Command>& table() {
    static std::vector<Command> registered;
    return registered;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    table().push_back(command);
}

std::vector<Command> commands() {
    std::vector<Command> sorted = table();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return sorted;
}

const Command* findCommand(const std::string& name) {
    for (const Command& command : table())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace quill
