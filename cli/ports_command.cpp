// quill outputs and quill inputs: the MIDI ports as the sequencer numbers and counts them.
#include <ostream>

#include "cli/command.h"
#include "cli/sequencer_session.h"

namespace quill {
namespace {

// Neither takes an argument; a lone "--" is none.
bool noArguments(const CommandContext& context) {
    return context.args.empty() || (context.args.size() == 1 && context.args[0] == "--");
}

int runOutputs(CommandContext& context) {
    if (!noArguments(context)) {
        context.err << "usage: quill outputs" << std::endl;
        return 2;
    }
    // Listing sounds nothing and loads no SoundFont: output 1 is the internal synthesizer
    // whatever the audio setting, silent here, so the numbers are those a play counts.
    withoutSound();
    host::Xtra* xtra = openSequencer(context, "", "");
    if (xtra == nullptr) return 1;
    host::Value outputs = xtra->call("qxGetOutputList", {}).result;
    for (int i = 1; i <= outputs.count(); ++i)
        context.out << i << "  " << outputs.at(i).asString() << "\n";
    return 0;
}

int runInputs(CommandContext& context) {
    if (!noArguments(context)) {
        context.err << "usage: quill inputs" << std::endl;
        return 2;
    }
    withoutSound();
    host::Xtra* xtra = openSequencer(context, "", "");
    if (xtra == nullptr) return 1;
    const int inputs = xtra->call("vnmGetNumInputs", {}).result.asInt();
    context.out << inputs << (inputs == 1 ? " MIDI input" : " MIDI inputs")
                << (inputs > 0 ? ", all recorded; the first to send a note is followed" : "")
                << "\n";
    return 0;
}

const CommandRegistration outputs{{"outputs",
                                   "outputs",
                                   "list the MIDI outputs, numbered as qxSetOutput counts them",
                                   runOutputs,
                                   {}}};
const CommandRegistration inputs{{"inputs", "inputs", "count the MIDI inputs", runInputs, {}}};

}  // namespace
}  // namespace quill
