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

#include "cli/channel_split.h"
#include "cli/command.h"
#include "cli/meter.h"
#include "cli/play_setup.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/song_summary.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

using host::Value;

constexpr const char* kUsage =
    "usage: quill play FILE.mid [--output N|NAME] [--from BAR] [--loop FROM TO] [--tempo BPM]\n"
    "                  [--metronome] [--mute TRACK,...] [--wav OUT.wav] [--seconds S] "
    "[--split-channels]";

using cli::PlayOptions;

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
    if (cli::parsePlayOptions(context.args, true, &options, &problem) && options.files.size() != 1)
        problem = options.files.empty() ? "which file?" : "one file at a time";
    if (!problem.empty()) {
        context.err << "quill: " << problem << "\n" << kUsage << std::endl;
        return 2;
    }
    const std::string file = options.files[0];
    if (!options.wav.empty()) setenv("QUILL_AUDIO", ("file:" + options.wav).c_str(), 1);

    const bool toSynth = options.output.empty();
    const std::string fallbackWav = wavBesideSong(file);
    host::Xtra* xtra =
        openSequencer(context, toSynth ? "file:" + fallbackWav : std::string("null"),
                      toSynth ? "writing the performance to " + fallbackWav + " instead"
                              : "going on without the synthesizer");
    if (xtra == nullptr) return 1;

    Value song;
    std::string reason;
    cli::SongFile source;
    if (!source.open(file, options.splitChannels, &reason) ||
        !cli::loadSong(*xtra, source.path(), &song, &reason)) {
        context.err << "quill: cannot load " << file << ": " << reason << std::endl;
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
    cli::SongSummary summary = cli::SongSummary::read(*xtra, song);
    const cli::Meter meter = cli::Meter::fromList(summary.timeSignatures);
    const bool terminal = isatty(STDOUT_FILENO) != 0;

    cli::noteFlattening(source.path(), context.err);
    watchInterrupts();
    const cli::SongStart start = cli::startSong(*xtra, song, options, summary, context.err);
    const bool looping = start.looping;
    const double total = std::max(0.0, summary.lengthSeconds() - start.seconds);
    if (!terminal) {
        context.out << "playing " << file << ": "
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
     "[--metronome] [--mute TRACK,...] [--wav OUT.wav] [--seconds S] [--split-channels]",
     "play a MIDI file through the internal synthesizer or a MIDI output", runPlay}};

}  // namespace
}  // namespace quill
