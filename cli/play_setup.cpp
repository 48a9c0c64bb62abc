#include "cli/play_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "cli/model_flattening.h"
#include "cli/sequencer_session.h"
#include "cli/settings_file.h"
#include "cli/song_length.h"
#include "cli/text_layout.h"
#include "cli/xtra_settings.h"

namespace cli {

using host::Value;

std::vector<quill::CommandOption> playOptionHelp(bool live) {
    std::vector<quill::CommandOption> options;
    if (live)
        options.push_back({"--output N|NAME",
                           "play to output N of quill outputs, or the first whose name contains "
                           "NAME (default: the internal synthesizer)"});
    options.insert(
        options.end(),
        {{"--from BAR", "start at bar BAR (bars count from 1, by the file's own time signatures)"},
         {"--loop FROM TO", live ? "play bars FROM to TO as a loop until Ctrl-C or --seconds"
                                 : "render bars FROM to TO as a loop (needs --seconds)"},
         {"--tempo BPM|P%",
          "play at BPM in place of the file's tempo, or at P percent of the file's own tempos"},
         {"--metronome", "click every quarter note"},
         {"--mute TRACK,...", "mute the tracks numbered"},
         {"--seconds S", live ? "stop after S seconds" : "end the render after S seconds"},
         {"--split-channels", "give each channel of a track chunk a track of its own"},
         {"--soundfont FILE", "the synthesizer's SoundFont (in place of QUILL_SOUNDFONT)"}});
    if (live) {
        options.push_back(
            {"--wav OUT.wav", "record the internal synthesizer into OUT.wav while it plays"});
    } else {
        options.push_back({"--gain G",
                           "the synthesizer's level, 0 to 10 (1: as made; the "
                           "limiter still keeps every peak below full scale)"});
        options.push_back({"--rate HZ", "the WAV file's sample rate, 8000 to 192000 (44100)"});
    }
    return options;
}

bool parsePlayOptions(const std::vector<std::string>& args, bool live, PlayOptions* o,
                      std::string* problem) {
    bool operands = false;
    auto need = [&](size_t i, size_t n) {
        if (i + n < args.size()) return true;
        *problem = args[i] + " needs " + (n == 1 ? "a value" : "two values");
        return false;
    };
    auto number = [&](size_t i, double low, double high, double* out) {
        char* end = nullptr;
        const double value = std::strtod(args[i].c_str(), &end);
        if (args[i].empty() || end == nullptr || *end != '\0' || !(value >= low) ||
            !(value <= high))
            return false;
        *out = value;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (operands || a.empty() || a[0] != '-' || a == "-") {
            o->files.push_back(a);
        } else if (a == "--") {
            operands = true;
        } else if (a == "--output" && live) {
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
            const std::string value = args[++i];
            o->tempo = 0;
            o->tempoPercent = 0;
            const bool percent = !value.empty() && value.back() == '%';
            const bool read =
                percent ? !value.starts_with("-") &&
                              std::sscanf(value.c_str(), "%lf", &o->tempoPercent) == 1 &&
                              value.find_first_not_of("0123456789.") == value.size() - 1 &&
                              o->tempoPercent >= 1 && o->tempoPercent <= 1000
                        : quill::parseNumber(value, 1, 1000, &o->tempo);
            if (!read) {
                *problem =
                    "--tempo takes a whole number of beats per minute, 1 to 1000, or a "
                    "percentage of the file's tempo, 1% to 1000%";
                return false;
            }
        } else if (a == "--soundfont") {
            if (!need(i, 1)) return false;
            o->soundFont = args[++i];
            if (o->soundFont.empty() || o->soundFont[0] == '-') {
                *problem = "--soundfont needs the name of a SoundFont file";
                return false;
            }
        } else if (a == "--gain" && !live) {
            if (!need(i, 1)) return false;
            if (!number(++i, 0, 10, &o->gain)) {
                *problem = "--gain takes a number from 0 to 10";
                return false;
            }
        } else if (a == "--rate" && !live) {
            if (!need(i, 1)) return false;
            if (!quill::parseNumber(args[++i], 8000, 192000, &o->rate)) {
                *problem = "--rate takes a sample rate in Hz, 8000 to 192000";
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
            if (!quill::parseSeconds(args[++i], &o->seconds)) {
                *problem = quill::kSecondsRange;
                return false;
            }
        } else {
            *problem = "unknown option " + a;
            return false;
        }
    }
    // A loop is entered at --from's bar; a bar outside it would play nothing until the loop
    // began, or skip it.
    if (o->loopFrom > 0 && o->fromBar > 0 && (o->fromBar < o->loopFrom || o->fromBar > o->loopTo)) {
        *problem = "--from " + std::to_string(o->fromBar) + " lies outside the loop (bars " +
                   std::to_string(o->loopFrom) + " to " + std::to_string(o->loopTo) +
                   "): a loop is entered at a bar of its own";
        return false;
    }
    return true;
}

std::string handOverSoundSettings(const PlayOptions& options) {
    if (!options.soundFont.empty())
        if (std::string why = quill::chooseSoundFont(options.soundFont); !why.empty()) return why;
    if (options.gain >= 0) quill::tellXtras("QUILL_RENDER_GAIN", std::to_string(options.gain));
    if (options.rate > 0) quill::tellXtras("QUILL_RENDER_RATE", std::to_string(options.rate));
    return "";
}

void scaleTempos(host::Xtra& xtra, const Value& song, double percent, SongSummary* summary,
                 std::ostream& err) {
    const Value tempos = summary->tempoList;
    std::vector<Value> scaled;
    int rounded = 0;
    double largest = 0;
    for (int i = 1; i <= tempos.count(); ++i) {
        const Value entry = tempos.at(i);
        if (entry.count() < 2) continue;
        // The file's exact tempo scales exactly: its quarter lasts 100/percent as long.
        if (const int32_t us = entry.count() >= 3 ? entry.at(3).asInt() : 0; us > 0) {
            const double scaledUs =
                std::clamp(std::round(us * 100.0 / percent), 1.0,
                           static_cast<double>(std::numeric_limits<int32_t>::max()));
            const double bpm = std::clamp(std::round(60000000.0 / scaledUs), 1.0, 1000.0);
            scaled.push_back(Value::list({entry.at(1), Value::integer(static_cast<int32_t>(bpm)),
                                          Value::integer(static_cast<int32_t>(scaledUs))}));
            continue;
        }
        const double exact = entry.at(2).asDouble() * percent / 100.0;
        const double whole = std::clamp(std::round(exact), 1.0, 1000.0);
        if (std::fabs(whole - exact) >= 0.005) {
            ++rounded;
            largest = std::max(largest, std::fabs(whole - exact));
        }
        scaled.push_back(Value::list({entry.at(1), Value::integer(static_cast<int32_t>(whole))}));
    }
    if (scaled.empty()) return;
    xtra.call("qxSetTempo", {song, Value::list(scaled)});
    summary->useTempoList(Value::list(std::move(scaled)));
    if (rounded > 0) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "quill: note: at %g%%, %d of %zu tempos rounded to whole bpm (at most "
                      "%.2f bpm)",
                      percent, rounded, static_cast<size_t>(summary->tempoList.count()), largest);
        err << line << std::endl;
    }
}

std::string barsPastEnd(const SongSummary& summary, const PlayOptions& options) {
    const int64_t bars =
        std::max<int64_t>(1, Meter::fromList(summary.timeSignatures).barCount(summary.endTick));
    const long long named = std::max<long long>(options.fromBar, options.loopFrom);
    if (named <= bars) return "";
    return "the song has " + counted(static_cast<long long>(bars), "bar") + ", bar " +
           std::to_string(named) + " is past its end";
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
    start.outOfMemory =
        xtra.call("qxPlay", {song, tickPosition(start.tick)}).code == moa::kErrNoMemory;
    return start;
}

void noteFlattening(const std::string& file, std::ostream& err) {
    const std::string summary = readFlattening(file).summary(true);
    if (!summary.empty())
        err << "quill: note: as the song model keeps it, " << summary << " (quill info shows which)"
            << std::endl;
}

}  // namespace cli
