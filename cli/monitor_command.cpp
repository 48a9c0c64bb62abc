// quill monitor: prints every channel message, and each system exclusive message's length, that
// MIDI inputs send, with its tick (the engine's 120 bpm clock from the start). The command reads
// the inputs itself through the platform's backends (cli/midi_input.h); --thru has the sequencer
// echo them to its output as well.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/midi_input.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/settings_file.h"
#include "cli/stop_signals.h"

namespace quill {
namespace {

using host::Value;

constexpr const char* kUsage =
    "usage: quill monitor [--input N|NAME] [--thru] [--seconds S] [--soundfont FILE]";
const char* const kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

// One line for a message: its tick, its kind, its channel from 1 as a file means it, its values.
std::string describe(int64_t tick, const std::vector<uint8_t>& bytes) {
    char text[160];
    const auto at = static_cast<long long>(tick);
    if (bytes[0] == 0xF0) {
        std::snprintf(text, sizeof text, "tick %8lld  %-10s %zu bytes", at, "sysex", bytes.size());
        return text;
    }
    const int kind = bytes[0] & 0xF0;
    const int channel = (bytes[0] & 0x0F) + 1;
    const int data1 = bytes.size() > 1 ? bytes[1] : 0;
    const int data2 = bytes.size() > 2 ? bytes[2] : 0;
    switch (kind) {
        case 0x80:
        case 0x90: {
            const bool on = kind == 0x90 && data2 > 0;
            std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  %s%d (%d)  velocity %d", at,
                          on ? "note-on" : "note-off", channel, kNoteNames[data1 % 12],
                          data1 / 12 - 1, data1, data2);
            break;
        }
        case 0xA0:
            std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  %s%d (%d)  pressure %d", at,
                          "key-pressure", channel, kNoteNames[data1 % 12], data1 / 12 - 1, data1,
                          data2);
            break;
        case 0xB0:
            if (data1 == 64) {
                std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  %s (%d)", at, "sustain",
                              channel, data2 >= 64 ? "down" : "up", data2);
            } else {
                std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  controller %d = %d", at,
                              "control", channel, data1, data2);
            }
            break;
        case 0xC0:
            std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  %d", at, "program", channel,
                          data1);
            break;
        case 0xD0:
            std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  %d", at, "pressure",
                          channel, data1);
            break;
        default:
            std::snprintf(text, sizeof text, "tick %8lld  %-8s ch %-2d  %+d", at, "bend", channel,
                          (data1 | data2 << 7) - 8192);
            break;
    }
    return text;
}

int runMonitor(CommandContext& context) {
    bool thru = false;
    std::string wanted;
    double seconds = 0;
    for (size_t i = 0; i < context.args.size(); ++i) {
        const std::string& a = context.args[i];
        if (a == "--" && i + 1 == context.args.size()) {
            // Nothing follows: monitor takes no operands.
        } else if (a == "--thru") {
            thru = true;
        } else if (a == "--input" && i + 1 < context.args.size() && !context.args[i + 1].empty()) {
            wanted = context.args[++i];
        } else if (a == "--soundfont" && i + 1 < context.args.size() &&
                   !context.args[i + 1].empty()) {
            if (const std::string why = chooseSoundFont(context.args[++i]); !why.empty()) {
                context.err << "quill: " << why << std::endl;
                return 1;
            }
        } else if (a == "--seconds" && i + 1 < context.args.size()) {
            if (!parseSeconds(context.args[++i], &seconds)) {
                context.err << "quill: " << kSecondsRange << std::endl;
                return 2;
            }
        } else {
            context.err << kUsage << std::endl;
            return 2;
        }
    }
    // Before the Xtras load, so that a signal while they load ends the command the same way.
    installStopSignals();
    cli::MidiInput input("quill monitor");
    if (!input.ready()) {
        context.err << "quill: cannot open a MIDI input client (" << input.backendName() << ")"
                    << std::endl;
        return 1;
    }
    std::string why;
    const std::vector<cli::InputPort> ports = input.choose(wanted, &why);
    if (!why.empty()) {
        context.err << "quill: " << why << std::endl;
        return 2;
    }
    if (!input.listen(ports, &why)) {
        context.err << "quill: " << why << std::endl;
        return 1;
    }
    // The echo is the sequencer's: its input layer plays what comes in on its output.
    host::Xtra* xtra = nullptr;
    if (thru) {
        xtra = openSequencer(context, "null", "monitoring without the synthesizer");
        if (xtra == nullptr) return statusAfterSignals(1);
        xtra->call("qxSetMIDIThruState", {Value::integer(1)});
    }
    std::ostream& out = context.out;
    out << "monitoring " << ports.size() << (ports.size() == 1 ? " input" : " inputs")
        << (thru ? ", echoing to the output" : "") << "; Ctrl-C ends" << std::endl;
    // Ticks of the engine's clock, 120 bpm at 480 a quarter: 0.96 a millisecond.
    const uint64_t startNs = input.nowNs();
    const auto began = std::chrono::steady_clock::now();
    // Output that cannot be written (a full disk) ends the monitor: nothing it prints is seen.
    bool outputFailed = !out;
    while (stopSignal() == 0 && !outputFailed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const cli::TimedMessage& message : input.take()) {
            const uint64_t since = message.timeNs > startNs ? message.timeNs - startNs : 0;
            out << describe(static_cast<int64_t>(since / 1000000 * 96 / 100), message.bytes)
                << "\n";
        }
        out.flush();
        outputFailed = !out;
        if (seconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() >=
                seconds)
            break;
    }
    if (xtra != nullptr) xtra->call("vnmShutDown", {});
    return statusAfterSignals(outputFailed ? 1 : 0);
}

const CommandRegistration registration{
    {"monitor",
     "monitor [--input N|NAME] [--thru] [--seconds S] [--soundfont FILE]",
     "print every message MIDI inputs send, with its tick (--thru: echo it to the output)",
     runMonitor,
     {{"--input N|NAME",
       "monitor input N of quill inputs, or the first whose name contains NAME (default: every "
       "input)"},
      {"--thru", "echo what comes in to the output (the internal synthesizer)"},
      {"--seconds S", "stop after S seconds (default: at Ctrl-C)"},
      {"--soundfont FILE",
       "the synthesizer's SoundFont for --thru (in place of QUILL_SOUNDFONT)"}}}};

}  // namespace
}  // namespace quill
