// quill outputs and quill inputs: the MIDI ports as the sequencer numbers and counts them.
#include <ostream>

#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/midi_input.h"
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
    // The sequencer's methods give only a count: the names come from the MIDI system itself.
    cli::MidiInput input("quill inputs");
    if (!input.ready()) {
        context.err << "quill: cannot open a MIDI input client (" << input.backendName() << ")"
                    << std::endl;
        return 1;
    }
    for (const cli::InputPort& port : input.ports())
        context.out << port.number << "  " << cli::printable(port.name) << "\n";
    return 0;
}

const CommandRegistration outputs{{"outputs",
                                   "outputs",
                                   "list the MIDI outputs, numbered as qxSetOutput counts them",
                                   runOutputs,
                                   {}}};
const CommandRegistration inputs{{"inputs",
                                  "inputs",
                                  "list the MIDI inputs, numbered as monitor and record --input "
                                  "count them",
                                  runInputs,
                                  {}}};

}  // namespace
}  // namespace quill
