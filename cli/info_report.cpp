#include "cli/info_report.h"

#include "cli/escaped_text.h"

namespace cli {

using host::Value;

void printInfoLingo(std::ostream& out, host::Xtra& xtra, const Value& song,
                    const SongSummary& summary) {
    out << "tempoList = " << summary.tempoList.literal() << "\n";
    out << "timeSignatureList = " << summary.timeSignatures.literal() << "\n";
    for (const auto& track : summary.tracks) {
        const Value parts = xtra.call("qxGetTrack", {song, Value::integer(track.number)}).result;
        // The name is the one value that comes from the file as text: written as an expression,
        // so that quotes and control characters in it survive.
        out << "track" << track.number << " = [#name: " << lingoString(track.name)
            << ", #channel: " << track.channel << ", #programchange: " << track.program
            << ", #parts: " << parts.literal() << "]\n";
    }
}

}  // namespace cli
