// quill monitor: prints incoming notes with their ticks as the sequencer records them, through
// the "qxMIDIInWaiting" handler that its notifier calls.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "cli/command.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/settings_file.h"
#include "cli/stop_signals.h"

namespace quill {
namespace {

using host::Value;

constexpr const char* kUsage = "usage: quill monitor [--thru] [--seconds S] [--soundfont FILE]";
const char* const kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

std::string describe(const Value& message) {
    const int tick = message.at(1).asInt();
    const int status = message.at(2).asInt();
    const int data1 = message.at(3).asInt();
    const int data2 = message.at(4).asInt();
    const int channel = (status & 0x0F) + 1;
    char text[128];
    const int kind = status & 0xF0;
    if (kind == 0x90 || kind == 0x80) {
        const bool on = kind == 0x90 && data2 > 0;
        std::snprintf(text, sizeof text, "tick %8d  %-8s ch %-2d  %s%d (%d)  velocity %d", tick,
                      on ? "note-on" : "note-off", channel, kNoteNames[data1 % 12], data1 / 12 - 1,
                      data1, data2);
    } else if (kind == 0xB0 && data1 == 64) {
        std::snprintf(text, sizeof text, "tick %8d  %-8s ch %-2d  %s (%d)", tick, "sustain",
                      channel, data2 >= 64 ? "down" : "up", data2);
    } else {
        std::snprintf(text, sizeof text, "tick %8d  status %d  %d %d", tick, status, data1, data2);
    }
    return text;
}

int runMonitor(CommandContext& context) {
    bool thru = false;
    double seconds = 0;
    for (size_t i = 0; i < context.args.size(); ++i) {
        const std::string& a = context.args[i];
        if (a == "--" && i + 1 == context.args.size()) {
            // Nothing follows: monitor takes no operands.
        } else if (a == "--thru") {
            thru = true;
        } else if (a == "--soundfont" && i + 1 < context.args.size() &&
                   !context.args[i + 1].empty()) {
            if (const std::string why = chooseSoundFont(context.args[++i]); !why.empty()) {
                context.err << "quill: " << why << std::endl;
                return 1;
            }
        } else if (a == "--seconds" && i + 1 < context.args.size()) {
            char* end = nullptr;
            seconds = std::strtod(context.args[++i].c_str(), &end);
            if (end == nullptr || *end != '\0' || !(seconds > 0)) {
                context.err << kUsage << std::endl;
                return 2;
            }
        } else {
            context.err << kUsage << std::endl;
            return 2;
        }
    }
    // Before the Xtras load, so that a signal while they load ends the command the same way.
    installStopSignals();
    host::Xtra* xtra = openSequencer(context, "null", "monitoring without the synthesizer");
    if (xtra == nullptr) return statusAfterSignals(1);
    host::Host& host = openHost(context);

    std::mutex printing;
    std::ostream& out = context.out;
    // Output that cannot be written (a full disk) ends the monitor: nothing it prints is seen.
    std::atomic<bool> outputFailed{false};
    host.setHandler("qxMIDIInWaiting",
                    [xtra, &out, &printing, &outputFailed](const std::vector<Value>&) {
                        // Read everything that waits: the notifier calls again while input remains.
                        for (int i = 0; i < 1024; ++i) {
                            Value message = xtra->call("qxGetMIDIIn", {}).result;
                            if (message.kind() != moa::kKindList) break;
                            std::lock_guard<std::mutex> guard(printing);
                            out << describe(message) << std::endl;
                            if (!out) outputFailed = true;
                        }
                        return Value();
                    });

    const int inputs = xtra->call("vnmGetNumInputs", {}).result.asInt();
    if (thru) xtra->call("qxSetMIDIThruState", {Value::integer(1)});
    xtra->call("qxFlushMIDIIn", {});
    xtra->call("qxSendInputWaiting", {Value::integer(1)});
    {
        std::lock_guard<std::mutex> guard(printing);
        out << "monitoring " << inputs << (inputs == 1 ? " input" : " inputs")
            << (thru ? ", echoing to the output" : "") << "; Ctrl-C ends" << std::endl;
        if (!out) outputFailed = true;
    }

    const auto began = std::chrono::steady_clock::now();
    while (stopSignal() == 0 && !outputFailed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (seconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() >=
                seconds)
            break;
    }
    xtra->call("qxSendInputWaiting", {Value::integer(0)});
    xtra->call("vnmShutDown", {});
    host.removeHandler("qxMIDIInWaiting");
    return statusAfterSignals(0);
}

const CommandRegistration registration{
    {"monitor",
     "monitor [--thru] [--seconds S] [--soundfont FILE]",
     "print incoming notes with their ticks (--thru: echo them to the output)",
     runMonitor,
     {{"--thru", "echo what comes in to the output (the internal synthesizer)"},
      {"--seconds S", "stop after S seconds (default: at Ctrl-C)"},
      {"--soundfont FILE",
       "the synthesizer's SoundFont for --thru (in place of QUILL_SOUNDFONT)"}}}};

}  // namespace
}  // namespace quill
