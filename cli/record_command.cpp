// quill record: every channel message and system exclusive message that MIDI inputs send, with
// its time, into a Standard MIDI File, until Ctrl-C or --seconds. The command reads the inputs
// itself through the platform's backends (cli/midi_input.h); the file goes through the one
// writer and the one write rule, so a Ctrl-C keeps everything played.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/midi_input.h"
#include "cli/output_file.h"
#include "cli/sequencer_session.h"
#include "cli/smf_writer.h"
#include "cli/stop_signals.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

constexpr const char* kUsage =
    "usage: quill record OUT.mid [--input N|NAME] [--tempo BPM] [--seconds S]";
constexpr int kDivision = 480;

struct RecordOptions {
    std::string target;
    std::string input;
    long long tempo = 120;
    double seconds = 0;
};

bool parseRecordOptions(const std::vector<std::string>& args, RecordOptions* o,
                        std::string* problem) {
    bool operands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool value = i + 1 < args.size();
        if (operands || a.empty() || a[0] != '-' || a == "-") {
            if (!o->target.empty()) {
                *problem = "one file at a time";
                return false;
            }
            o->target = a;
        } else if (a == "--") {
            operands = true;
        } else if (a == "--input" && value) {
            o->input = args[++i];
            if (o->input.empty()) {
                *problem = "--input needs an input's number or name (quill inputs lists them)";
                return false;
            }
        } else if (a == "--tempo" && value) {
            if (!parseNumber(args[++i], 1, 1000, &o->tempo)) {
                *problem = "--tempo takes a whole number of beats per minute, 1 to 1000";
                return false;
            }
        } else if (a == "--seconds" && value) {
            if (!parseSeconds(args[++i], &o->seconds)) {
                *problem = kSecondsRange;
                return false;
            }
        } else if (a == "--input" || a == "--tempo" || a == "--seconds") {
            *problem = a + " needs a value";
            return false;
        } else {
            *problem = "unknown option " + a;
            return false;
        }
    }
    if (o->target.empty()) *problem = "which file to record into?";
    return problem->empty();
}

// The recording as a song: a track a channel, in channel order, and one for the system
// exclusive messages; each message at its tick at the recording's tempo.
cli::SmfWriterSong songOf(const std::vector<cli::TimedMessage>& messages, uint64_t startNs,
                          long long bpm) {
    cli::SmfWriterSong song;
    song.division = kDivision;
    song.tempos.push_back({0, static_cast<double>(bpm)});
    song.meters.push_back({0, 4, 4});
    std::map<int, cli::SmfWriterTrack> byChannel;  // 16: system exclusive
    const double ticksPerNs = static_cast<double>(bpm) * kDivision / 60.0e9;
    for (const cli::TimedMessage& message : messages) {
        const double since =
            message.timeNs > startNs ? static_cast<double>(message.timeNs - startNs) : 0.0;
        const auto tick = static_cast<int64_t>(std::llround(since * ticksPerNs));
        const int key = message.bytes[0] == 0xF0 ? 16 : message.bytes[0] & 0x0F;
        cli::SmfWriterTrack& track = byChannel[key];
        if (track.events.empty()) {
            track.name = key == 16 ? "System exclusive" : "Channel " + std::to_string(key + 1);
            track.channel = key == 16 ? -1 : key;
        }
        track.events.push_back({tick, message.bytes});
    }
    for (auto& [key, track] : byChannel)
        song.tracks.push_back(std::move(track));
    return song;
}

int runRecord(CommandContext& context) {
    RecordOptions options;
    std::string problem;
    if (!parseRecordOptions(context.args, &options, &problem)) {
        context.err << "quill: " << problem << "\n" << kUsage << std::endl;
        return 2;
    }
    installStopSignals();
    // The target is known to be writable before anything is played.
    cli::OutputFile output(options.target, cli::OutputFile::kKeepOnStop);
    if (std::string why; !output.open(&why)) {
        context.err << "quill: cannot write " << options.target << ": " << why << std::endl;
        return 1;
    }
    cli::MidiInput input("quill record");
    if (!input.ready()) {
        context.err << "quill: cannot open a MIDI input client (" << input.backendName() << ")"
                    << std::endl;
        return 1;
    }
    std::string why;
    const std::vector<cli::InputPort> ports = input.choose(options.input, &why);
    if (!why.empty()) {
        context.err << "quill: " << why << std::endl;
        return 2;
    }
    if (ports.empty()) {
        context.err << "quill: there is no MIDI input to record from (" << input.backendName()
                    << "; QUILL_MIDI chooses the MIDI system)" << std::endl;
        return 1;
    }
    if (!input.listen(ports, &why)) {
        context.err << "quill: " << why << std::endl;
        return 1;
    }
    const uint64_t startNs = input.nowNs();
    {
        std::string names;
        for (const cli::InputPort& port : ports)
            names += (names.empty() ? "" : ", ") + cli::printable(port.name);
        context.out << "recording " << cli::printable(options.target) << " from "
                    << (ports.size() == 1 ? "input " : "inputs ") << names << " at "
                    << options.tempo << " bpm; "
                    << (options.seconds > 0
                            ? "stops after " + std::to_string(options.seconds) + " s or at Ctrl-C"
                            : std::string("Ctrl-C ends"))
                    << std::endl;
    }
    std::vector<cli::TimedMessage> messages;
    const auto began = std::chrono::steady_clock::now();
    while (stopSignal() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<cli::TimedMessage> taken = input.take();
        messages.insert(messages.end(), std::make_move_iterator(taken.begin()),
                        std::make_move_iterator(taken.end()));
        if (options.seconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() >=
                options.seconds)
            break;
    }
    // What arrived up to the end: its end is the stop, not the last message.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<cli::TimedMessage> taken = input.take();
    messages.insert(messages.end(), std::make_move_iterator(taken.begin()),
                    std::make_move_iterator(taken.end()));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const cli::SmfWriterSong song = songOf(messages, startNs, options.tempo);
    if (!cli::writeSmf(song, output, &why)) {
        context.err << "quill: cannot write " << options.target << ": " << why << std::endl;
        return 1;
    }
    if (const uint64_t dropped = input.dropped(); dropped > 0)
        context.err << "quill: " << dropped << " messages came faster than they could be kept"
                    << std::endl;
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s", seconds);
    context.out << "recorded " << cli::counted(static_cast<long long>(messages.size()), "message")
                << " on " << cli::counted(static_cast<long long>(song.tracks.size()), "track")
                << " in " << length << " into " << cli::printable(options.target) << std::endl;
    return 0;
}

const CommandRegistration registration{
    {"record",
     "record OUT.mid [--input N|NAME] [--tempo BPM] [--seconds S]",
     "record what MIDI inputs send into a MIDI file, until Ctrl-C or --seconds",
     runRecord,
     {{"--input N|NAME",
       "record input N of quill inputs, or the first whose name contains NAME (default: every "
       "input)"},
      {"--tempo BPM", "the file's tempo, which sets its ticks (120)"},
      {"--seconds S", "stop after S seconds (default: at Ctrl-C)"}}}};

}  // namespace
}  // namespace quill
