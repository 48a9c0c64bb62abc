// quill record: every channel message and system exclusive message that MIDI inputs send, with
// its time, into a Standard MIDI File, until Ctrl-C or --seconds. The command reads the inputs
// itself through the platform's backends (cli/midi_input.h); the file goes through the one
// writer and the one write rule, so a Ctrl-C keeps everything played. A count-in and the
// metronome click on the internal synthesizer (cli/click_track.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/click_track.h"
#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/midi_input.h"
#include "cli/output_file.h"
#include "cli/sequencer_session.h"
#include "cli/settings_file.h"
#include "cli/smf_writer.h"
#include "cli/stop_signals.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

constexpr const char* kUsage =
    "usage: quill record OUT.mid [--input N|NAME] [--metronome] [--count-in BARS] [--tempo BPM]\n"
    "                    [--seconds S] [--soundfont FILE]";
constexpr int kDivision = 480;
constexpr uint64_t kDownbeatSlackNs = 50'000'000;

// Seconds as the user gave them: "4", "0.25", "1000000".
std::string shownSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", seconds);
    return text;
}

struct RecordOptions {
    std::string target;
    std::string input;
    long long tempo = 120;
    double seconds = 0;
    bool metronome = false;
    long long countIn = 0;  // bars
    std::string soundFont;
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
        } else if (a == "--metronome") {
            o->metronome = true;
        } else if (a == "--count-in" && value) {
            if (!parseNumber(args[++i], 1, 100, &o->countIn)) {
                *problem = "--count-in takes a number of bars from 1 to 100";
                return false;
            }
        } else if (a == "--soundfont" && value) {
            o->soundFont = args[++i];
            if (o->soundFont.empty() || o->soundFont[0] == '-') {
                *problem = "--soundfont needs the name of a SoundFont file";
                return false;
            }
        } else if (a == "--seconds" && value) {
            if (!parseSeconds(args[++i], &o->seconds)) {
                *problem = kSecondsRange;
                return false;
            }
        } else if (a == "--input" || a == "--tempo" || a == "--seconds" || a == "--count-in" ||
                   a == "--soundfont") {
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
        context.err << "quill: cannot write " << cli::printable(options.target) << ": " << why
                    << std::endl;
        return 1;
    }
    // The clicks' SoundFont is known to be there before anything is opened.
    if (!options.soundFont.empty() && (options.metronome || options.countIn > 0)) {
        if (const std::string bad = chooseSoundFont(options.soundFont); !bad.empty()) {
            context.err << "quill: " << bad << std::endl;
            return 1;
        }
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
    // The clicks sound on the internal synthesizer. The sequencer's own MIDI layer stays inside
    // the process meanwhile (the virtual backend): nothing it might send can reach a MIDI peer,
    // and its ports are no inputs to record.
    std::unique_ptr<cli::ClickTrack> clicks;
    host::Xtra* synthesizer = nullptr;
    if (options.metronome || options.countIn > 0) {
        setenv("QUILL_MIDI", "virtual", 1);
        synthesizer = openSequencer(context, "", "");
        if (synthesizer == nullptr) return 1;
        clicks = std::make_unique<cli::ClickTrack>(*synthesizer, options.tempo, options.countIn,
                                                   options.metronome);
    }
    using Clock = std::chrono::steady_clock;
    // Time 0 of the file: now, or the end of the count-in, on the input's clock too.
    const Clock::time_point timeZero = clicks != nullptr ? clicks->timeZero() : Clock::now();
    const uint64_t startNs =
        input.nowNs() +
        static_cast<uint64_t>(std::max<int64_t>(
            0,
            std::chrono::duration_cast<std::chrono::nanoseconds>(timeZero - Clock::now()).count()));
    std::string names;
    for (const cli::InputPort& port : ports)
        names += (names.empty() ? "" : ", ") + cli::printable(port.name);
    auto sayRecording = [&] {
        context.out << "recording " << cli::printable(options.target) << " from "
                    << (ports.size() == 1 ? "input " : "inputs ") << names << " at "
                    << options.tempo << " bpm" << (options.metronome ? " with the metronome" : "")
                    << "; "
                    << (options.seconds > 0
                            ? "stops after " + shownSeconds(options.seconds) + " s or at Ctrl-C"
                            : std::string("Ctrl-C ends"))
                    << std::endl;
    };
    bool recording = options.countIn == 0;
    if (recording) {
        sayRecording();
    } else {
        context.out << "counting in " << cli::counted(options.countIn, "bar") << " at "
                    << options.tempo << " bpm" << std::endl;
    }
    std::vector<cli::TimedMessage> messages;
    size_t countedIn = 0;  // messages that came during the count-in, left out
    auto keep = [&] {
        for (cli::TimedMessage& message : input.take()) {
            // Before a count-in's end: not part of the take, but for a downbeat played a hair
            // early (or stamped at the start of the period it came in), which is put at time 0
            // as what comes a moment before the metronome's first click is.
            if (options.countIn > 0 && message.timeNs + kDownbeatSlackNs < startNs) {
                ++countedIn;
                continue;
            }
            messages.push_back(std::move(message));
        }
    };
    const auto end = options.seconds > 0
                         ? timeZero + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(options.seconds))
                         : Clock::time_point::max();
    while (stopSignal() == 0) {
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(20);
        if (clicks != nullptr) wake = std::min(wake, clicks->nextClick());
        if (!recording) wake = std::min(wake, timeZero);
        std::this_thread::sleep_until(std::min(wake, end));
        const Clock::time_point now = Clock::now();
        if (clicks != nullptr) clicks->sound(now);
        if (!recording && now >= timeZero) {
            recording = true;
            sayRecording();
        }
        keep();
        if (now >= end) break;
    }
    // What arrived up to the end: its end is the stop, not the last message.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    keep();
    clicks.reset();
    // The synthesizer's device (or file) closes: the last click goes out whole.
    if (synthesizer != nullptr) synthesizer->call("vnmShutDown", {});
    const double seconds =
        std::max(0.0, std::chrono::duration<double>(Clock::now() - timeZero).count());
    if (countedIn > 0)
        context.err << "quill: note: " << cli::counted(static_cast<long long>(countedIn), "message")
                    << " came during the count-in and " << (countedIn == 1 ? "was" : "were")
                    << " left out" << std::endl;

    const cli::SmfWriterSong song = songOf(messages, startNs, options.tempo);
    if (!cli::writeSmf(song, output, &why)) {
        context.err << "quill: cannot write " << cli::printable(options.target) << ": " << why
                    << std::endl;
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
     "record OUT.mid [--input N|NAME] [--metronome] [--count-in BARS] [--tempo BPM] [--seconds S] "
     "[--soundfont FILE]",
     "record what MIDI inputs send into a MIDI file, until Ctrl-C or --seconds",
     runRecord,
     {{"--input N|NAME",
       "record input N of quill inputs, or the first whose name contains NAME (default: every "
       "input)"},
      {"--metronome", "click every beat on the internal synthesizer while recording"},
      {"--count-in BARS",
       "click BARS bars of 4/4 at --tempo before recording starts; the file's time 0 is their "
       "end"},
      {"--tempo BPM", "the file's tempo, which sets its ticks and the clicks' beat (120)"},
      {"--seconds S", "stop after S seconds of recording (default: at Ctrl-C)"},
      {"--soundfont FILE", "the SoundFont of the clicks (in place of QUILL_SOUNDFONT)"}}}};

}  // namespace
}  // namespace quill
