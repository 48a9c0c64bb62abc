// quill info: what a MIDI file loads as: its tracks, tempo, first time signature and length.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <string>

#include "cli/channel_split.h"
#include "cli/command.h"
#include "cli/meter.h"
#include "cli/model_flattening.h"
#include "cli/sequencer_session.h"
#include "cli/smf_banks.h"
#include "cli/song_summary.h"
#include "cli/text_layout.h"

namespace quill {
namespace {

using cli::pad;
using cli::padLeft;
using host::Value;

void printLingo(host::Xtra& xtra, const Value& song, const cli::SongSummary& summary,
                std::ostream& out) {
    out << "tempoList = " << summary.tempoList.literal() << "\n";
    out << "timeSignatureList = " << summary.timeSignatures.literal() << "\n";
    for (const auto& track : summary.tracks) {
        Value parts = xtra.call("qxGetTrack", {song, Value::integer(track.number)}).result;
        Value properties = Value::propList({
            {Value::symbol("name"), Value::string(track.name)},
            {Value::symbol("channel"), Value::integer(track.channel)},
            {Value::symbol("programchange"), Value::integer(track.program)},
            {Value::symbol("parts"), parts},
        });
        out << "track" << track.number << " = " << properties.literal() << "\n";
    }
}

int runInfo(CommandContext& context) {
    std::string file;
    bool lingo = false;
    bool split = false;
    for (const std::string& a : context.args) {
        if (a == "--lingo") {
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
    withoutSound();
    host::Xtra* xtra = openSequencer(context, "", "");
    if (xtra == nullptr) return 1;
    Value song;
    std::string reason;
    cli::SongFile source;
    if (!source.open(file, split, &reason) ||
        !cli::loadSong(*xtra, source.path(), &song, &reason)) {
        context.err << "quill: cannot load " << file << ": " << reason << std::endl;
        return 1;
    }
    const cli::SongSummary summary = cli::SongSummary::read(*xtra, song);
    if (lingo) {
        printLingo(*xtra, song, summary, context.out);
        return 0;
    }

    const std::vector<std::string> banks = cli::scanBankSelects(source.path());
    std::ostream& out = context.out;
    out << file << "\n\n";
    out << "  #  " << pad("name", 24) << "channel  program  bank     parts  events   notes\n";
    for (const auto& track : summary.tracks) {
        const std::string bank =
            static_cast<size_t>(track.number) <= banks.size() ? banks[track.number - 1] : "-";
        out << padLeft(std::to_string(track.number), 3) << "  " << pad(track.name, 24)
            << padLeft(std::to_string(track.channel), 7)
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

    return 0;
}

const CommandRegistration registration{
    {"info", "info FILE.mid [--lingo] [--split-channels]",
     "show the tracks, tempo, time signature and length a MIDI file loads as", runInfo}};

}  // namespace
}  // namespace quill
