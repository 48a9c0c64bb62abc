#include "cli/play_setup.h"

#include <cstdlib>
#include <sstream>

#include "cli/model_flattening.h"
#include "cli/sequencer_session.h"
#include "cli/song_length.h"

namespace cli {

using host::Value;

bool parsePlayOptions(const std::vector<std::string>& args, bool live, PlayOptions* o,
                      std::string* problem) {
    auto need = [&](size_t i, size_t n) {
        if (i + n < args.size()) return true;
        *problem = args[i] + " needs " + (n == 1 ? "a value" : "two values");
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--output" && live) {
            if (!need(i, 1)) return false;
            o->output = args[++i];
            if (o->output.empty()) {
                *problem = "--output needs an output's number or name (quill outputs lists them)";
                return false;
            }
        } else if (a == "--from") {
            if (!need(i, 1)) return false;
            if (!quill::parseNumber(args[++i], 1, 1000000, &o->fromBar)) {
                *problem = "--from takes a bar number from 1";
                return false;
            }
        } else if (a == "--loop") {
            if (!need(i, 2)) return false;
            if (!quill::parseNumber(args[i + 1], 1, 1000000, &o->loopFrom) ||
                !quill::parseNumber(args[i + 2], 1, 1000000, &o->loopTo) ||
                o->loopTo < o->loopFrom) {
                *problem = "--loop takes two bar numbers from 1, the second not before the first";
                return false;
            }
            i += 2;
        } else if (a == "--tempo") {
            if (!need(i, 1)) return false;
            if (!quill::parseNumber(args[++i], 1, 1000, &o->tempo)) {
                *problem = "--tempo takes a whole number of beats per minute, 1 to 1000";
                return false;
            }
        } else if (a == "--metronome") {
            o->metronome = true;
        } else if (a == "--split-channels") {
            o->splitChannels = true;
        } else if (a == "--mute") {
            if (!need(i, 1)) return false;
            std::stringstream list(args[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                long long track = 0;
                if (!quill::parseNumber(item, 1, 100000, &track)) {
                    *problem = "--mute takes track numbers separated by commas";
                    return false;
                }
                o->mutes.push_back(track);
            }
        } else if (a == "--wav" && live) {
            if (!need(i, 1)) return false;
            o->wav = args[++i];
            // "--wav --seconds 1" forgot the name: an option is no file to write.
            if (o->wav.empty() || o->wav[0] == '-') {
                *problem = "--wav needs the name of the WAV file to write";
                return false;
            }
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
        } else {
            o->files.push_back(a);
        }
    }
    if (!o->wav.empty() && !o->output.empty()) {
        *problem = "--wav records the internal synthesizer and cannot go with --output";
        return false;
    }
    return true;
}

SongStart startSong(host::Xtra& xtra, const Value& song, const PlayOptions& options,
                    const SongSummary& summary, std::ostream& err) {
    if (options.tempo > 0)
        xtra.call("qxSetTempo", {song, Value::integer(static_cast<int32_t>(options.tempo))});
    for (long long track : options.mutes) {
        host::CallResult r =
            xtra.call("qxSetTrackMute",
                      {song, Value::integer(static_cast<int32_t>(track)), Value::integer(1)});
        if (r.code != moa::kOk) err << "quill: there is no track " << track << " to mute\n";
    }
    if (options.metronome) xtra.call("qxSetMetronome", {Value::integer(2)});

    const Meter meter = Meter::fromList(summary.timeSignatures);
    SongStart start;
    start.looping = options.loopFrom > 0;
    if (start.looping) {
        // Bars FROM to TO inclusive: the right locator sits at the start of the bar after TO.
        xtra.call("qxSetLocatorL", {song, tickPosition(meter.barStart(options.loopFrom))});
        xtra.call("qxSetLocatorR", {song, tickPosition(meter.barStart(options.loopTo + 1))});
        xtra.call("qxSetLoopState", {song, Value::integer(-1)});
    }
    // A loop begins at its own start, unless --from says otherwise. The song plays on its own
    // timeline: from its tick 0, so that a leading rest is heard as a rest.
    start.tick = startTick(summary, options);
    start.seconds = summary.secondsAt(start.tick);
    xtra.call("qxPlay", {song, tickPosition(start.tick)});
    return start;
}

void noteFlattening(const std::string& file, std::ostream& err) {
    const std::string summary = readFlattening(file).summary();
    if (!summary.empty())
        err << "quill: note: as the song model keeps it, " << summary << " (quill info shows which)"
            << std::endl;
}

}  // namespace cli
