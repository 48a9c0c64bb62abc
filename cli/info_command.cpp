// quill info: what a MIDI file loads as: its tracks, tempo, first time signature and length.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <string>

#include "cli/channel_split.h"
#include "cli/command.h"
#include "cli/escaped_text.h"
#include "cli/info_report.h"
#include "cli/meter.h"
#include "cli/model_flattening.h"
#include "cli/output_file.h"
#include "cli/sequencer_session.h"
#include "cli/smf_banks.h"
#include "cli/song_summary.h"
#include "cli/stop_signals.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

using cli::pad;
using cli::padLeft;
using host::Value;

int runInfo(CommandContext& context) {
    std::string file;
    bool lingo = false;
    bool split = false;
    bool operands = false;
    for (const std::string& a : context.args) {
        if (!operands && a == "--") {
            operands = true;
        } else if (operands) {
            if (!file.empty()) {
                context.err << "usage: quill info FILE.mid [--lingo] [--split-channels]"
                            << std::endl;
                return 2;
            }
            file = a;
        } else if (a == "--lingo") {
            lingo = true;
        } else if (a == "--split-channels") {
            split = true;
        } else if (!a.empty() && a[0] == '-') {
            context.err << "usage: quill info FILE.mid [--lingo] [--split-channels]" << std::endl;
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            context.err << "usage: quill info FILE.mid [--lingo] [--split-channels]" << std::endl;
            return 2;
        }
    }
    if (file.empty()) {
        context.err << "usage: quill info FILE.mid [--lingo] [--split-channels]" << std::endl;
        return 2;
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
    if (!cli::loadSongFile(*xtra, file, split, cli::SongSummary::Notes::kCounted, &loaded,
                           context.err))
        return statusAfterSignals(1);
    const cli::SongSummary& summary = loaded.summary;
    const cli::SongFile& source = loaded.source;
    if (lingo) {
        cli::printInfoLingo(context.out, *xtra, loaded.song, summary);
        return statusAfterSignals(0);
    }

    const std::vector<std::string> banks = cli::scanBankSelects(source.path());
    std::ostream& out = context.out;
    out << cli::printable(file) << "\n\n";
    out << "  #  " << pad("name", 24) << "channel  program  bank     parts  events   notes\n";
    for (const auto& track : summary.tracks) {
        const std::string bank =
            static_cast<size_t>(track.number) <= banks.size() ? banks[track.number - 1] : "-";
        out << padLeft(std::to_string(track.number), 3) << "  "
            << pad(cli::printable(track.name), 24) << padLeft(std::to_string(track.channel), 7)
            << padLeft(std::to_string(track.program), 9) << "  " << pad(bank, 7)
            << padLeft(std::to_string(track.parts), 5) << padLeft(std::to_string(track.events), 8)
            << padLeft(std::to_string(track.notes), 8) << "\n";
    }
    if (summary.tracks.empty()) out << "  (no tracks)\n";
    out << "\n";
    out << "tempo           " << summary.tempoList.literal() << "\n";
    const cli::Meter meter = cli::Meter::fromList(summary.timeSignatures);
    if (summary.timeSignatures.count() == 0) {
        out << "time signature  none (4/4)\n";
    } else {
        // Every change, with the bar it starts by the file's own bars.
        const char* heading = "time signature  ";
        for (const cli::MeterChange& change : meter.changes()) {
            out << heading << change.numerator << "/" << change.denominator << " from bar "
                << change.bar << " (tick " << change.tick << ")\n";
            heading = "                ";
        }
    }
    out << "length          " << cli::counted(meter.barCount(summary.endTick), "bar") << ", "
        << cli::counted(summary.endTick, "tick") << ", "
        << cli::formatDuration(summary.lengthSeconds()) << " (" << std::fixed
        << std::setprecision(3) << summary.lengthSeconds()
        << " s)\n";  // What the song model does not keep of the file.
    const char* heading = "flattened       ";
    for (const std::string& line : cli::readFlattening(source.path()).details()) {
        out << heading << line << "\n";
        heading = "                ";
    }

    return statusAfterSignals(0);
}

const CommandRegistration registration{
    {"info",
     "info FILE.mid [--lingo] [--split-channels]",
     "show the tracks, tempo, time signature and length a MIDI file loads as",
     runInfo,
     {{"--lingo", "write the song as Lingo expressions that quill run reads back"},
      {"--split-channels", "give each channel of a track chunk a track of its own"}}}};

}  // namespace
}  // namespace quill
