// quill play: loads a MIDI file into a song and plays it through the internal synthesizer or a
// MIDI output, with a live status line on a terminal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/meter.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/song_summary.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

using host::Value;

constexpr const char* kUsage =
    "usage: quill play FILE.mid [--output N|NAME] [--from BAR] [--loop FROM TO] [--tempo BPM]\n"
    "                  [--metronome] [--mute TRACK,...] [--wav OUT.wav] [--seconds S]";

struct PlayOptions {
    std::string file;
    std::string output;
    long long fromBar = 0;  // 0: from the first event
    long long loopFrom = 0;
    long long loopTo = 0;
    long long tempo = 0;
    bool metronome = false;
    std::vector<long long> mutes;
    std::string wav;
    double seconds = 0;  // 0: until the end (or Ctrl-C while looping)
};

bool parseOptions(const std::vector<std::string>& args, PlayOptions* o, std::string* problem) {
    auto need = [&](size_t i, size_t n) {
        if (i + n < args.size()) return true;
        *problem = args[i] + " needs " + (n == 1 ? "a value" : "two values");
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--output") {
            if (!need(i, 1)) return false;
            o->output = args[++i];
        } else if (a == "--from") {
            if (!need(i, 1)) return false;
            if (!parseNumber(args[++i], 1, 1000000, &o->fromBar)) {
                *problem = "--from takes a bar number from 1";
                return false;
            }
        } else if (a == "--loop") {
            if (!need(i, 2)) return false;
            if (!parseNumber(args[i + 1], 1, 1000000, &o->loopFrom) ||
                !parseNumber(args[i + 2], 1, 1000000, &o->loopTo) || o->loopTo < o->loopFrom) {
                *problem = "--loop takes two bar numbers from 1, the second not before the first";
                return false;
            }
            i += 2;
        } else if (a == "--tempo") {
            if (!need(i, 1)) return false;
            if (!parseNumber(args[++i], 1, 1000, &o->tempo)) {
                *problem = "--tempo takes a whole number of beats per minute, 1 to 1000";
                return false;
            }
        } else if (a == "--metronome") {
            o->metronome = true;
        } else if (a == "--mute") {
            if (!need(i, 1)) return false;
            std::stringstream list(args[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                long long track = 0;
                if (!parseNumber(item, 1, 100000, &track)) {
                    *problem = "--mute takes track numbers separated by commas";
                    return false;
                }
                o->mutes.push_back(track);
            }
        } else if (a == "--wav") {
            if (!need(i, 1)) return false;
            o->wav = args[++i];
        } else if (a == "--seconds") {
            if (!need(i, 1)) return false;
            char* end = nullptr;
            o->seconds = std::strtod(args[++i].c_str(), &end);
            if (end == nullptr || *end != '\0' || !(o->seconds > 0) || o->seconds > 1e6) {
                *problem = "--seconds takes a positive number";
                return false;
            }
        } else if (!a.empty() && a[0] == '-') {
            *problem = "unknown option " + a;
            return false;
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            *problem = "one file at a time";
            return false;
        }
    }
    if (o->file.empty()) {
        *problem = "which file?";
        return false;
    }
    if (!o->wav.empty() && !o->output.empty()) {
        *problem = "--wav records the internal synthesizer and cannot go with --output";
        return false;
    }
    return true;
}

std::string wavBesideSong(const std::string& song) {
    std::string base = song;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base + ".wav";
}

// Output number from "N" or from part of a name (case-insensitive); 0 when nothing matches.
int findOutput(const Value& outputs, const std::string& wanted) {
    long long number = 0;
    if (parseNumber(wanted, 1, outputs.count(), &number)) return static_cast<int>(number);
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    for (int i = 1; i <= outputs.count(); ++i) {
        if (lower(outputs.at(i).asString()).find(lower(wanted)) != std::string::npos) return i;
    }
    return 0;
}

std::string progressBar(double fraction, int width) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * width + 0.5);
    return std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '-');
}

int runPlay(CommandContext& context) {
    PlayOptions options;
    std::string problem;
    if (!parseOptions(context.args, &options, &problem)) {
        context.err << "quill: " << problem << "\n" << kUsage << std::endl;
        return 2;
    }
    if (!options.wav.empty()) setenv("QUILL_AUDIO", ("file:" + options.wav).c_str(), 1);

    const bool toSynth = options.output.empty();
    const std::string fallbackWav = wavBesideSong(options.file);
    host::Xtra* xtra =
        openSequencer(context, toSynth ? "file:" + fallbackWav : std::string("null"),
                      toSynth ? "writing the performance to " + fallbackWav + " instead"
                              : "going on without the synthesizer");
    if (xtra == nullptr) return 1;

    Value song;
    std::string reason;
    if (!cli::loadSong(*xtra, options.file, &song, &reason)) {
        context.err << "quill: cannot load " << options.file << ": " << reason << std::endl;
        return 1;
    }

    if (!options.output.empty()) {
        Value outputs = xtra->call("qxGetOutputList", {}).result;
        const int number = findOutput(outputs, options.output);
        if (number == 0) {
            context.err << "quill: no output " << options.output << " (see quill outputs)"
                        << std::endl;
            return 2;
        }
        xtra->call("qxSetOutput", {Value::integer(number)});
    }
    if (options.tempo > 0)
        xtra->call("qxSetTempo", {song, Value::integer(static_cast<int32_t>(options.tempo))});
    for (long long track : options.mutes) {
        host::CallResult r =
            xtra->call("qxSetTrackMute",
                       {song, Value::integer(static_cast<int32_t>(track)), Value::integer(1)});
        if (r.code != moa::kOk)
            context.err << "quill: there is no track " << track << " to mute" << std::endl;
    }
    if (options.metronome) xtra->call("qxSetMetronome", {Value::integer(2)});
    cli::SongSummary summary = cli::SongSummary::read(*xtra, song);
    const cli::Meter meter = cli::Meter::fromList(summary.timeSignatures);
    const bool looping = options.loopFrom > 0;
    if (looping) {
        // Bars FROM to TO inclusive: the right locator sits at the start of the bar after TO.
        xtra->call("qxSetLocatorL", {song, cli::tickPosition(meter.barStart(options.loopFrom))});
        xtra->call("qxSetLocatorR", {song, cli::tickPosition(meter.barStart(options.loopTo + 1))});
        xtra->call("qxSetLoopState", {song, Value::integer(-1)});
    }
    // A loop begins at its own start, unless --from says otherwise.
    const long long firstBar = options.fromBar > 0 ? options.fromBar : options.loopFrom;
    const int64_t startTick = firstBar > 0 ? meter.barStart(firstBar) : 0;
    const double startSeconds = summary.secondsAt(startTick);
    const double total = std::max(0.0, summary.lengthSeconds() - startSeconds);
    const bool terminal = isatty(STDOUT_FILENO) != 0;

    watchInterrupts();
    if (firstBar > 0) {
        xtra->call("qxPlay", {song, cli::tickPosition(startTick)});
    } else {
        xtra->call("qxPlay", {song});
    }
    if (!terminal) {
        context.out << "playing " << options.file << ": "
                    << cli::counted(static_cast<long long>(summary.tracks.size()), "track") << ", "
                    << cli::formatDuration(total) << (looping ? ", looping" : "") << std::endl;
    }

    const auto began = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    bool stoppedByUser = false;
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(terminal ? 100 : 50));
        if (interrupted() || (options.seconds > 0 && elapsed() >= options.seconds)) {
            stoppedByUser = true;
            break;
        }
        if (xtra->call("qxGetState", {}).result.asInt() == 0) break;
        if (terminal) {
            const int64_t tick = xtra->call("qxGetTick", {song}).result.asInt();
            const double now = elapsed();
            context.out << "\r  " << cli::formatDuration(now) << " / "
                        << (looping ? std::string("loop") : cli::formatDuration(total)) << "  "
                        << meter.barAndBeat(tick) << "  ["
                        << progressBar(looping || total <= 0 ? 0.0 : now / total, 30) << "]\033[K"
                        << std::flush;
        }
    }
    if (stoppedByUser) {
        xtra->call("qxStop", {song});
        xtra->call("qxPanic", {});
    }
    const double played = elapsed();
    if (terminal) context.out << "\r\033[K";
    context.out << (stoppedByUser ? "stopped after " : "played ") << cli::formatDuration(played)
                << std::endl;

    // Let the synthesizer's release tails ring out into the file or the device, then stop the
    // engine: that closes the output and finishes a WAV file.
    std::this_thread::sleep_for(std::chrono::milliseconds(toSynth ? 1200 : 100));
    xtra->call("vnmShutDown", {});
    return 0;
}

const CommandRegistration registration{
    {"play",
     "play FILE.mid [--output N|NAME] [--from BAR] [--loop FROM TO] [--tempo BPM] "
     "[--metronome] [--mute TRACK,...] [--wav OUT.wav] [--seconds S]",
     "play a MIDI file through the internal synthesizer or a MIDI output", runPlay}};

}  // namespace
}  // namespace quill
