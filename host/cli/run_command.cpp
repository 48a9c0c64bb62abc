#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "host/cli/command.h"
#include "host/cli/session.h"
#include "host/script_runner.h"

namespace quill {
namespace {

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
    return runner.run(source);
}

const CommandRegistration registration{
    {"run", "run [SCRIPT]",
     "run a Lingo script from a file or standard input, with the Xtras' methods", runScript}};

}  // namespace
}  // namespace quill
