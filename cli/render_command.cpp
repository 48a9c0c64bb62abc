// quill render: a MIDI file into a WAV file as fast as the machine allows, through the same
// sequencer and synthesizer as quill play; the engine's clock is moved by the render instead of
// the wall clock, so every event lands where real-time playback would put it.
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/channel_split.h"
#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/output_file.h"
#include "cli/play_setup.h"
#include "cli/render_progress.h"
#include "cli/sequencer_session.h"
#include "cli/song_length.h"
#include "cli/song_summary.h"
#include "cli/stop_signals.h"
#include "cli/text_layout.h"
#include "cli/xtra_settings.h"

namespace quill {
namespace {

using host::Value;

constexpr const char* kUsage =
    "usage: quill render FILE.mid OUT.wav [--from BAR] [--loop FROM TO --seconds S]\n"
    "                    [--tempo BPM|P%] [--metronome] [--mute TRACK,...] [--seconds S] "
    "[--split-channels]\n"
    "                    [--soundfont FILE] [--gain G] [--rate HZ]";

// The longest render made without --seconds.
constexpr double kLongestUnboundedRenderSeconds = 24 * 3600;

// Engine milliseconds since its start, from its 120 bpm eternal tick (0.96 a millisecond).
double engineMs(host::Xtra& xtra) {
    return xtra.call("qxGetEternalTick", {}).result.asInt() / 0.96;
}

// Frames and sample rate of a WAV file; false when it cannot be read.
bool wavLength(const std::string& path, double* seconds) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    sf_close(file);
    if (info.samplerate <= 0) return false;
    *seconds = static_cast<double>(info.frames) / info.samplerate;
    return true;
}

int runRender(CommandContext& context) {
    cli::PlayOptions options;
    std::string problem;
    if (cli::parsePlayOptions(context.args, false, &options, &problem)) {
        if (options.files.size() != 2)
            problem = options.files.size() < 2 ? "render needs FILE.mid and OUT.wav"
                                               : "one file at a time";
        else if (options.loopFrom > 0 && options.seconds <= 0)
            problem = "a loop never ends: --loop needs --seconds";
    }
    if (!problem.empty()) {
        context.err << "quill: " << problem << "\n" << kUsage << std::endl;
        return 2;
    }
    const std::string file = options.files[0];
    const std::string wav = options.files[1];
    if (wav == file || cli::sameFile(wav, file)) {
        context.err << "quill: " << cli::printable(wav)
                    << " is the MIDI file itself; name another WAV file" << std::endl;
        return 1;
    }
    installStopSignals();
    if (const std::string why = cli::inputProblem(file); !why.empty()) {
        context.err << "quill: cannot load " << cli::printable(file) << ": " << why << std::endl;
        return statusAfterSignals(1);
    }
    if (const std::string why = cli::handOverSoundSettings(options); !why.empty()) {
        context.err << "quill: " << why << std::endl;
        return statusAfterSignals(1);
    }
    // Written beside the target under a name of its own, which the synthesizer fills, and renamed
    // into place only when whole.
    cli::OutputFile output(wav);
    if (std::string why; !output.open(&why)) {
        context.err << "quill: cannot write " << cli::printable(wav) << ": " << why << std::endl;
        return statusAfterSignals(1);
    }
    output.handOver();
    const std::string partial = output.temporary();
    quill::tellXtras("QUILL_AUDIO", "render:" + partial);
    // Without --seconds the render ends with the song, whatever the environment says.
    quill::tellXtras("QUILL_RENDER_SECONDS",
                     options.seconds > 0 ? std::to_string(options.seconds) : std::string());
    keepFileChannels();
    keepFileEventsAsWritten();
    host::Xtra* xtra = stopSignal() != 0 ? nullptr : openSequencer(context, "", "");
    if (xtra == nullptr) return statusAfterSignals(1);
    cli::LoadedSong loaded;
    if (!cli::loadSongFile(*xtra, file, options.splitChannels, cli::SongSummary::Notes::kCounted,
                           &loaded, context.err)) {
        xtra->call("vnmShutDown", {});
        return statusAfterSignals(1);
    }
    const Value& song = loaded.song;
    if (options.tempoPercent > 0)
        cli::scaleTempos(*xtra, song, options.tempoPercent, &loaded.summary, context.err);
    const cli::SongSummary& summary = loaded.summary;
    if (const std::string past = cli::barsPastEnd(summary, options); !past.empty()) {
        xtra->call("vnmShutDown", {});
        context.err << "quill: " << cli::printable(file) << ": " << past << std::endl;
        return statusAfterSignals(1);
    }

    // Known before anything renders: a song longer than a day (a delta of years, say) is no
    // render to start unasked.
    const double music = cli::musicSeconds(summary, options);
    if (options.seconds <= 0 && music > kLongestUnboundedRenderSeconds) {
        context.err << "quill: " << cli::printable(file) << " plays for "
                    << cli::formatDuration(music)
                    << ", longer than the 24 hours a render takes unasked; render a part of it "
                       "with --seconds S"
                    << std::endl;
        xtra->call("vnmShutDown", {});
        return statusAfterSignals(2);
    }
    cli::noteFlattening(loaded.source.path(), context.err);
    context.out << "rendering " << cli::printable(file) << ": " << cli::formatDuration(music)
                << " of music" << std::endl;
    const auto began = std::chrono::steady_clock::now();
    // The engine's time stands until the song plays; it then runs as fast as the render goes.
    const double playedFromMs = engineMs(*xtra);
    if (cli::startSong(*xtra, song, options, summary, context.err).outOfMemory) {
        xtra->call("vnmShutDown", {});
        context.err << "quill: out of memory" << std::endl;
        return statusAfterSignals(1);
    }
    cli::RenderProgress progress(context.err, isatty(STDERR_FILENO) == 1, music);
    bool stopped = false;
    while (xtra->call("qxGetState", {}).result.asInt() != 0) {
        if ((stopSignal() != 0)) break;
        const double renderedMs = engineMs(*xtra) - playedFromMs;
        // At --seconds the render holds the engine's time; the song is stopped there.
        if (options.seconds > 0 && renderedMs >= options.seconds * 1000.0 - 5.0) {
            stopped = true;
            break;
        }
        progress.update(
            renderedMs / 1000.0,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    progress.finish();
    if ((stopSignal() != 0) || stopped) {
        xtra->call("qxStop", {song});
        xtra->call("qxPanic", {});
    }
    // Stopping the engine lets the release tail ring out into the file and finishes it.
    xtra->call("vnmShutDown", {});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if ((stopSignal() != 0)) {
        context.err << "quill: render stopped; no file written" << std::endl;
        return statusAfterSignals(1);
    }
    // The synthesizer removes its file when a write to it failed.
    double seconds = 0;
    if (!wavLength(partial, &seconds)) {
        context.err << "quill: cannot write " << cli::printable(wav)
                    << " (full disk, or no permission?)" << std::endl;
        return 1;
    }
    if (std::string why; !output.commit(&why)) {
        context.err << "quill: cannot write " << cli::printable(wav) << ": " << why << std::endl;
        return statusAfterSignals(1);
    }
    // The name goes apart from the figures, so that a long one is never cut short.
    char line[160];
    std::snprintf(line, sizeof line,
                  ": %.3f s (%.3f s of music and the release tail) in %.3f s, %.1fx real time",
                  seconds, music, wall, wall > 0 ? seconds / wall : 0.0);
    context.out << "rendered " << cli::printable(wav) << line << std::endl;
    return 0;
}

const CommandRegistration registration{
    {"render",
     "render FILE.mid OUT.wav [--from BAR] [--loop FROM TO --seconds S] [--tempo BPM|P%] "
     "[--metronome] [--mute TRACK,...] [--seconds S] [--split-channels] [--soundfont FILE] "
     "[--gain G] [--rate HZ]",
     "render a MIDI file into a WAV file as fast as the machine allows", runRender,
     cli::playOptionHelp(false)}};

}  // namespace
}  // namespace quill
