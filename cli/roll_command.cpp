// quill roll: a piano-roll picture of the song a MIDI file loads as.
#include <cstdlib>
#include <ostream>
#include <string>

#include "cli/channel_split.h"
#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/output_file.h"
#include "cli/piano_roll.h"
#include "cli/sequencer_session.h"
#include "cli/song_summary.h"
#include "cli/stop_signals.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

constexpr const char* kUsage =
    "usage: quill roll FILE.mid OUT.png|OUT.svg [--size WIDTHxHEIGHT] [--bars FROM TO] "
    "[--split-channels]";

int runRoll(CommandContext& context) {
    std::string file;
    std::string png;
    long long width = 1600;
    long long height = 900;
    long long fromBar = 1;
    long long toBar = 0;
    bool split = false;
    bool operands = false;
    for (size_t i = 0; i < context.args.size(); ++i) {
        const std::string& a = context.args[i];
        if (!operands && a == "--") {
            operands = true;
        } else if (operands || a.empty() || a[0] != '-') {
            if (file.empty()) {
                file = a;
            } else if (png.empty()) {
                png = a;
            } else {
                context.err << kUsage << std::endl;
                return 2;
            }
        } else if (a == "--size" && i + 1 < context.args.size()) {
            const std::string size = context.args[++i];
            const size_t x = size.find('x');
            if (x == std::string::npos || !parseNumber(size.substr(0, x), 200, 20000, &width) ||
                !parseNumber(size.substr(x + 1), 150, 20000, &height)) {
                context.err << "quill: --size takes WIDTHxHEIGHT, from 200x150 to 20000x20000\n"
                            << kUsage << std::endl;
                return 2;
            }
        } else if (a == "--bars" && i + 2 < context.args.size()) {
            if (!parseNumber(context.args[i + 1], 1, 1000000, &fromBar) ||
                !parseNumber(context.args[i + 2], 1, 1000000, &toBar) || toBar < fromBar) {
                context.err << "quill: --bars takes two bar numbers from 1, the second not "
                               "before the first\n"
                            << kUsage << std::endl;
                return 2;
            }
            i += 2;
        } else if (a == "--split-channels") {
            split = true;
        } else {
            context.err << kUsage << std::endl;
            return 2;
        }
    }
    if (png.empty()) {
        context.err << kUsage << std::endl;
        return 2;
    }
    if (cli::sameFile(png, file)) {
        context.err << "quill: the output " << cli::printable(png) << " is the input file"
                    << std::endl;
        return 1;
    }
    // Refused before the song loads: a device, a FIFO or a folder is never written into.
    if (const std::string problem = cli::outputProblem(png); !problem.empty()) {
        context.err << "quill: cannot write " << cli::printable(png) << ": " << problem
                    << std::endl;
        return 1;
    }
    installStopSignals();
    if (const std::string problem = cli::inputProblem(file); !problem.empty()) {
        context.err << "quill: cannot load " << cli::printable(file) << ": " << problem
                    << std::endl;
        return statusAfterSignals(1);
    }
    withoutSound();
    keepFileChannels();
    host::Xtra* xtra = openSequencer(context, "", "");
    if (xtra == nullptr) return statusAfterSignals(1);
    cli::LoadedSong loaded;
    if (!cli::loadSongFile(*xtra, file, split, cli::SongSummary::Notes::kKept, &loaded,
                           context.err))
        return statusAfterSignals(1);
    const cli::SongSummary& summary = loaded.summary;
    std::string title = cli::printable(file.substr(file.find_last_of('/') + 1));
    title += "  —  " + cli::counted(static_cast<long long>(summary.tracks.size()), "track") + ", " +
             cli::counted(static_cast<long long>(summary.notes.size()), "note") + ", " +
             cli::formatDuration(summary.lengthSeconds());
    if (toBar > 0) title += "  —  bars " + std::to_string(fromBar) + "-" + std::to_string(toBar);
    // A stop that came while the song loaded leaves the previous picture (as one while it is
    // drawn does: the output is not placed after a stop).
    if (stopSignal() != 0) return statusAfterSignals(1);
    cli::RollView view;
    view.width = static_cast<int>(width);
    view.height = static_cast<int>(height);
    view.firstBar = fromBar;
    view.lastBar = toBar;
    std::string error;
    if (!cli::drawPianoRoll(summary, title, png, view, &error)) {
        context.err << "quill: " << error << std::endl;
        return statusAfterSignals(1);
    }
    context.out << "wrote " << cli::printable(png) << " (" << width << "x" << height << ")"
                << std::endl;
    return 0;
}

const CommandRegistration registration{
    {"roll",
     "roll FILE.mid OUT.png|OUT.svg [--size WIDTHxHEIGHT] [--bars FROM TO] [--split-channels]",
     "draw a piano roll of the song a MIDI file loads as (SVG when OUT ends in .svg)",
     runRoll,
     {{"--size WIDTHxHEIGHT", "the picture's size in pixels (1600x900)"},
      {"--bars FROM TO", "only bars FROM to TO, counted by the file's own time signatures"},
      {"--split-channels", "give each channel of a track chunk a track of its own"}}}};

}  // namespace
}  // namespace quill
