#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "host/cli/command.h"
#include "host/cli/session.h"
#include "host/script_runner.h"

namespace quill {
namespace {

host::ScriptRunner* activeRunner = nullptr;

void interrupt(int) {
    if (activeRunner != nullptr) activeRunner->requestStop();
}

int runScript(CommandContext& context) {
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
    host::ScriptRunner runner(host, context.out, context.err);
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
     "run a Lingo script from a file or standard input, with the Xtras' methods", runScript}};

}  // namespace
}  // namespace quill
