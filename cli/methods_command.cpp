#include <ostream>

#include "cli/command.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/text_layout.h"
#include "host/method_table_text.h"

namespace quill {
namespace {

int runMethods(CommandContext& context) {
    bool raw = false;
    for (const std::string& a : context.args) {
        if (a == "--" && &a == &context.args.back()) {
            // Nothing follows: methods takes no operands.
        } else if (a == "--raw") {
            raw = true;
        } else {
            context.err << "usage: quill methods [--raw]" << std::endl;
            return 2;
        }
    }
    withoutSound();
    host::Host& host = openHost(context);
    if (host.xtras().empty()) {
        context.err << "quill: no Xtras loaded from " << context.xtrasFolder << std::endl;
        return 1;
    }
    bool first = true;
    for (host::Xtra* xtra : host.xtras()) {
        if (!first) context.out << "\n";
        first = false;
        if (raw) {
            context.out << xtra->methodTableText();
            continue;
        }
        context.out << xtra->name() << " ("
                    << cli::counted(static_cast<long long>(xtra->methods().size()), "method")
                    << ")\n";
        for (const host::MethodInfo& method : xtra->methods())
            context.out << "  " << host::describeMethod(method) << "\n";
    }
    return 0;
}

const CommandRegistration registration{
    {"methods",
     "methods [--raw]",
     "list the methods each Xtra registered (--raw: the table text as registered)",
     runMethods,
     {{"--raw", "print each method table's text as the Xtra registered it"}}}};

}  // namespace
}  // namespace quill
