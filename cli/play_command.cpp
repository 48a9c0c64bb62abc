// quill play: loads a MIDI file into a song and plays it through the internal synthesizer or a
// MIDI output, with a live status line on a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/channel_split.h"
#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/meter.h"
#include "cli/output_file.h"
#include "cli/output_watch.h"
#include "cli/play_setup.h"
#include "cli/play_transport.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/song_length.h"
#include "cli/song_summary.h"
#include "cli/stop_signals.h"
#include "cli/terminal_keys.h"
#include "cli/text_layout.h"
#include "cli/xtra_settings.h"

namespace quill {
namespace {

using host::Value;

constexpr const char* kUsage =
    "usage: quill play FILE.mid [--output N|NAME] [--from BAR] [--loop FROM TO] [--tempo BPM|P%]\n"
    "                  [--metronome] [--mute TRACK,...] [--wav OUT.wav] [--seconds S] "
    "[--split-channels]\n"
    "                  [--soundfont FILE]";

using cli::PlayOptions;

// The fallback's WAV beside the song: song.wav, or song-1.wav, song-2.wav ... when that exists
// (the song itself among them), so that the fallback never replaces a file.
std::string freeWavBesideSong(const std::string& song) {
    std::string base = song;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    std::string name = base + ".wav";
    struct stat info {};
    for (int n = 1; n < 10000 && ::lstat(name.c_str(), &info) == 0; ++n)
        name = base + "-" + std::to_string(n) + ".wav";
    return name;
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

// The first output when the synthesizer runs, as the sequencer names it.
constexpr const char* kSynthesizerName = "Internal Synthesizer";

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
    // The default output: QUILL_OUTPUT, which the settings file may give.
    if (const char* output = std::getenv("QUILL_OUTPUT");
        options.output.empty() && options.wav.empty() && output != nullptr)
        options.output = output;
    installStopSignals();
    if (const std::string why = cli::inputProblem(file); !why.empty()) {
        context.err << "quill: cannot load " << cli::printable(file) << ": " << why << std::endl;
        return statusAfterSignals(1);
    }
    if (const std::string why = cli::handOverSoundSettings(options); !why.empty()) {
        context.err << "quill: " << why << std::endl;
        return statusAfterSignals(1);
    }
    // A WAV is written beside its target and renamed into place when whole. QUILL_AUDIO=file:PATH
    // counts as --wav PATH; in the fallback's second run it names the free file chosen in the
    // first, which must still not exist when the performance is done. QUILL_AUDIO=render:PATH is
    // placed by the same rule.
    std::string wavTarget = options.wav;
    std::string sinkKind = "file:";
    bool fallbackWav = false;
    if (const char* audio = std::getenv("QUILL_AUDIO"); wavTarget.empty() && audio != nullptr) {
        const std::string_view chosen(audio);
        if (chosen.substr(0, 5) == "file:" && chosen.size() > 5) {
            wavTarget = audio + 5;
            fallbackWav = isFallbackRun();
        } else if (chosen.substr(0, 7) == "render:" && chosen.size() > 7) {
            wavTarget = audio + 7;
            sinkKind = "render:";
        }
    }
    std::unique_ptr<cli::OutputFile> wav;
    if (!wavTarget.empty()) {
        if (cli::sameFile(wavTarget, file)) {
            context.err << "quill: the output " << cli::printable(wavTarget) << " is the input file"
                        << std::endl;
            return statusAfterSignals(1);
        }
        // Ctrl-C ends a play normally: what was played until then is still written.
        wav = std::make_unique<cli::OutputFile>(wavTarget, cli::OutputFile::kKeepOnStop);
        // The synthesizer writes and seeks by name: only into a file of its own.
        if (std::string why; !wav->open(&why)) {
            context.err << "quill: cannot write " << cli::printable(wavTarget) << ": " << why
                        << std::endl;
            return statusAfterSignals(1);
        }
        wav->handOver();
        quill::tellXtras("QUILL_AUDIO", sinkKind + wav->temporary());
    }

    const bool toSynth = options.output.empty();
    const std::string fallbackPath = toSynth ? freeWavBesideSong(file) : std::string();
    keepFileChannels();
    keepFileEventsAsWritten();
    cli::OutputWatch output;  // before the engine starts, which it listens to
    host::Xtra* xtra = openSequencer(
        context, toSynth ? "file:" + fallbackPath : std::string("null"),
        toSynth ? "writing the performance to " + cli::printable(fallbackPath) + " instead"
                : "going on without the synthesizer");
    if (xtra == nullptr) return statusAfterSignals(1);
    // Keys from here on: a sound fallback runs the program again above, and that takes them
    // itself. Typed while the file loads, they wait unseen.
    cli::TerminalKeys keys;

    cli::LoadedSong loaded;
    // Stopped while the file loaded: nothing played, nothing written.
    if (!cli::loadSongFile(*xtra, file, options.splitChannels, cli::SongSummary::Notes::kCounted,
                           &loaded, context.err))
        return statusAfterSignals(1);
    const Value& song = loaded.song;
    if (options.tempoPercent > 0)
        cli::scaleTempos(*xtra, song, options.tempoPercent, &loaded.summary, context.err);

    if (!options.output.empty()) {
        Value outputs = xtra->call("qxGetOutputList", {}).result;
        const int number = findOutput(outputs, options.output);
        if (number == 0) {
            context.err << "quill: no output " << cli::printable(options.output)
                        << " (see quill outputs)" << std::endl;
            return 2;
        }
        // --wav records the internal synthesizer: with --output only when that is the output.
        if (!options.wav.empty() && outputs.at(number).asString() != kSynthesizerName) {
            context.err << "quill: --wav records the internal synthesizer, and output "
                        << cli::printable(options.output) << " is "
                        << cli::printable(outputs.at(number).asString()) << "\n"
                        << kUsage << std::endl;
            return 2;
        }
        xtra->call("qxSetOutput", {Value::integer(number)});
        output.chose(*xtra, number);
    } else if (xtra->call("qxGetOutputList", {}).result.count() > 0) {
        // The internal synthesizer, the first output: watched for its sound server going away.
        output.chose(*xtra, 1);
    }
    const cli::SongSummary& summary = loaded.summary;
    if (const std::string past = cli::barsPastEnd(summary, options); !past.empty()) {
        xtra->call("vnmShutDown", {});
        context.err << "quill: " << cli::printable(file) << ": " << past << std::endl;
        return statusAfterSignals(1);
    }
    const cli::Meter meter = cli::Meter::fromList(summary.timeSignatures);
    const bool terminal = isatty(STDOUT_FILENO) != 0;

    cli::noteFlattening(loaded.source.path(), context.err);
    const cli::SongStart start = cli::startSong(*xtra, song, options, summary, context.err);
    if (start.outOfMemory) {
        xtra->call("vnmShutDown", {});
        context.err << "quill: out of memory" << std::endl;
        return statusAfterSignals(1);
    }
    const bool looping = start.looping;
    // A loop's length is not shown: it plays until stopped.
    cli::PlayOptions once = options;
    once.loopFrom = 0;
    once.seconds = 0;
    const double total = cli::musicSeconds(summary, once);
    if (!terminal) {
        context.out << "playing " << cli::printable(file) << ": "
                    << cli::counted(static_cast<long long>(summary.tracks.size()), "track") << ", "
                    << cli::formatDuration(total) << (looping ? ", looping" : "") << std::endl;
    }

    cli::PlayTransport transport(*xtra, song, meter, summary, options, start.tick);
    bool stoppedByUser = false;
    bool outputGone = false;
    // Whether the MIDI output is still there is asked about twice a second: the question goes to
    // the MIDI system, while the engine's lock is held.
    const auto outputLook = std::chrono::milliseconds(500);
    auto nextOutputLook = std::chrono::steady_clock::now() + outputLook;
    // The whole song's length, from its tick 0: the status line shows where in it the song is.
    const double length = summary.msAt(summary.endTick, static_cast<int32_t>(options.tempo)) / 1e3;
    while (true) {
        const cli::Key key = keys.next(std::chrono::milliseconds(terminal ? 100 : 50));
        if (key == cli::Key::kQuit ||
            (options.seconds > 0 && transport.playedSeconds() >= options.seconds) ||
            stopSignal() != 0) {
            stoppedByUser = true;
            break;
        }
        transport.take(key);
        if (std::chrono::steady_clock::now() >= nextOutputLook) {
            nextOutputLook += outputLook;
            if ((outputGone = output.wentAway())) break;
        }
        if (!transport.paused() && xtra->call("qxGetState", {}).result.asInt() == 0) break;
        if (terminal) {
            const int64_t tick = transport.tick();
            const double at = summary.msAt(tick, static_cast<int32_t>(options.tempo)) / 1e3;
            context.out << "\r  " << cli::formatDuration(at) << " / "
                        << (looping ? std::string("loop") : cli::formatDuration(length)) << "  "
                        << meter.barAndBeat(tick) << "  ["
                        << progressBar(looping || length <= 0 ? 0.0 : at / length, 30) << "]"
                        << (transport.paused() ? "  paused" : "")
                        << (transport.metronome() ? "  metronome" : "") << "\033[K" << std::flush;
        }
    }
    outputGone = outputGone || output.wentAway();
    if (stoppedByUser || outputGone) {
        xtra->call("qxStop", {song});
        xtra->call("qxPanic", {});
    }
    const double played = transport.playedSeconds();
    if (terminal) context.out << "\r\033[K";
    context.out << (stoppedByUser || outputGone ? "stopped after " : "played ")
                << cli::formatDuration(played) << std::endl;
    if (outputGone) context.err << output.report() << std::endl;

    // Let the synthesizer's release tails ring out into the file or the device, then stop the
    // engine: that closes the output and finishes a WAV file.
    std::this_thread::sleep_for(std::chrono::milliseconds(toSynth ? 1200 : 100));
    xtra->call("vnmShutDown", {});
    if (wav != nullptr) {
        // The synthesizer removes its file when a write to it failed, and says why.
        std::string why;
        if (::access(wav->temporary().c_str(), F_OK) != 0) {
            context.err << "quill: cannot write " << cli::printable(wavTarget)
                        << ": the synthesizer could not write the file" << std::endl;
            return statusAfterSignals(1);
        }
        if (!wav->commit(
                &why, fallbackWav ? cli::OutputFile::kKeepExisting : cli::OutputFile::kReplace)) {
            context.err << "quill: cannot write " << cli::printable(wavTarget) << ": " << why
                        << std::endl;
            return statusAfterSignals(1);
        }
        context.out << "wrote " << cli::printable(wavTarget) << std::endl;
    }
    return statusAfterSignals(outputGone ? 1 : 0);
}

const CommandRegistration registration{
    {"play",
     "play FILE.mid [--output N|NAME] [--from BAR] [--loop FROM TO] [--tempo BPM|P%] "
     "[--metronome] [--mute TRACK,...] [--wav OUT.wav] [--seconds S] [--split-channels] "
     "[--soundfont FILE]",
     "play a MIDI file through the internal synthesizer or a MIDI output",
     runPlay,
     cli::playOptionHelp(true),
     {{"space", "pause (every note switched off), and go on from there"},
      {"left, right", "back to the previous bar's start, on to the next bar's (inside the loop)"},
      {"m", "switch the metronome on or off"},
      {"q", "quit, as Ctrl-C does, with status 0"}}}};

}  // namespace
}  // namespace quill
