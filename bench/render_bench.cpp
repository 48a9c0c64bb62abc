// quill render beside the synthesizer library's own command-line player rendering the same file
// with the same SoundFont (fluidsynth -ni -F, its defaults): wall and CPU time of each, their
// ratio and the real-time factor, and the same against the reference rendering the song as the
// sequencer plays it (each track on one channel with the program the song model gives it: the
// same music as ours, which the file itself is not when a chunk uses several channels or has no
// program of its own); then the render's length against the song's (quill info) and
// its note onsets, found in the audio envelope, against the reference render's (the onsets
// against the tempo map itself, on a file made for it, are a test of quill render).
//
// Each file is rendered several times, the programs alternated round by round (quill as it
// chooses its lanes, quill on one lane, the reference; on the first file also quill on four
// lanes), and every figure is the median with its spread (lowest to highest) over the rounds; a
// ratio is taken round by round. A reference onset that none of ours is near counts as an
// error, never dropped. Each target is printed with whether it is met:
//   - a render is never slower than one synthesizer (as chosen against one lane);
//   - on the first file, four lanes are at least 2.5 times as fast as one, given four processors;
//   - a render of a two-second file costs no more wall time than the reference's.
//
//   render_bench [--runs N] [FILE.mid ...]   (default: 5 runs; the three longest files of the
//                                            shared corpus)
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/played_song_file.h"

namespace {

struct Run {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    std::string out;
};

// Runs argv with its standard output in a file; wall and CPU seconds of the child.
Run runTimed(const std::vector<std::string>& argv) {
    Run run;
    const std::string capture = "/tmp/render_bench_" + std::to_string(getpid()) + ".out";
    std::fflush(stdout);
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(capture.c_str(), "w", stdout) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    run.out = text.str();
    std::remove(capture.c_str());
    return run;
}

struct Audio {
    double seconds = 0;
    double lastSound = 0;        // the last moment above -60 dB
    std::vector<double> onsets;  // where the level leaps up after a quieter stretch
};

bool readAudio(const std::string& path, Audio* audio) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    audio->seconds = static_cast<double>(info.frames) / info.samplerate;
    // Peak envelope over quarter-millisecond windows, both channels.
    const sf_count_t window = std::max(1, info.samplerate / 4000);
    std::vector<double> level;
    for (sf_count_t at = 0; at + window <= info.frames; at += window) {
        double peak = 0;
        for (sf_count_t f = at * info.channels; f < (at + window) * info.channels; ++f)
            peak = std::max(peak, std::fabs(static_cast<double>(samples[static_cast<size_t>(f)])));
        level.push_back(peak);
    }
    const double windowSeconds = static_cast<double>(window) / info.samplerate;
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > 0.001) audio->lastSound = static_cast<double>(i + 1) * windowSeconds;
    // An onset: above -40 dB and four times the loudest of 50 to 10 ms before.
    double last = -1;
    for (size_t i = 200; i < level.size(); ++i) {
        double before = 0;
        for (size_t j = i - 200; j + 40 < i; ++j)
            before = std::max(before, level[j]);
        const double at = static_cast<double>(i) * windowSeconds;
        if (level[i] > 0.01 && level[i] > 4 * before && (last < 0 || at - last > 0.05)) {
            audio->onsets.push_back(at);
            last = at;
        }
    }
    return true;
}

// The song's length in seconds from quill info's length line ("..., 8:50 (530.481 s)").
double songSeconds(const std::string& quill, const std::string& file) {
    const Run info = runTimed({quill, "info", file});
    const size_t line = info.out.find("\nlength");
    if (line == std::string::npos) return -1;
    const size_t open = info.out.find('(', line);
    return open == std::string::npos ? -1 : std::atof(info.out.c_str() + open + 1);
}

// Writes the song as the sequencer plays it beside /tmp; false when the file cannot be read.
bool writePlayedSong(const std::string& file, const std::string& played) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::vector<uint8_t> rewritten;
    std::string error;
    if (!bench::playedSongFile(bytes, &rewritten, &error)) return false;
    std::ofstream out(played, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rewritten.data()),
              static_cast<std::streamsize>(rewritten.size()));
    return static_cast<bool>(out.flush());
}

// A figure over the rounds: its median and spread.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::string shown(const Spread& s, const char* format = "%.2f") {
    char median[32];
    char low[32];
    char high[32];
    std::snprintf(median, sizeof median, format, s.median);
    std::snprintf(low, sizeof low, format, s.low);
    std::snprintf(high, sizeof high, format, s.high);
    return std::string(median) + " (" + low + "-" + high + ")";
}

// Wall and CPU seconds of a program over the rounds.
struct Timings {
    std::vector<double> wall;
    std::vector<double> cpu;
    bool ok = true;
    void add(const Run& run) {
        ok = ok && run.ok;
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
    }
};

// Round-by-round ratio of a's wall time to b's.
Spread ratioOf(const Timings& a, const Timings& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.wall.size() && i < b.wall.size(); ++i)
        if (b.wall[i] > 0) ratios.push_back(a.wall[i] / b.wall[i]);
    return spreadOf(ratios);
}

// quill render of file with QUILL_RENDER_CORES at lanes (0: as it chooses).
Run renderWith(const std::string& quill, const std::string& file, const std::string& wav,
               int lanes) {
    if (lanes > 0) {
        setenv("QUILL_RENDER_CORES", std::to_string(lanes).c_str(), 1);
    } else {
        unsetenv("QUILL_RENDER_CORES");
    }
    Run run = runTimed({quill, "render", file, wav});
    unsetenv("QUILL_RENDER_CORES");
    return run;
}

// A two-second song: four quarter notes at 120 bpm, one track.
bool writeShortSong(const std::string& path) {
    std::vector<uint8_t> track{0x00, 0xC0, 0x00};
    for (uint8_t key = 60; key < 68; key += 2) {
        track.insert(track.end(), {0x00, 0x90, key, 90, 0x83, 0x60, 0x80, key, 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{
        'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
        1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out.flush());
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string quill = std::string(QUILL_BIN_DIR) + "/quill";
    const char* soundFontSetting = std::getenv("QUILL_SOUNDFONT");
    const std::string soundFont =
        soundFontSetting ? soundFontSetting : "/usr/share/sounds/sf2/default-GM.sf2";
    setenv("QUILL_SOUNDFONT", soundFont.c_str(), 1);
    setenv("QUILL_MIDI", "virtual", 1);
    int runs = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        for (const char* name :
             {"bartok-concerto-orchestra-36trk.mid", "avgvst-carnal-fear-band-14trk.mid",
              "krueger-bach-bwv846-358-tempos.mid"})
            files.push_back(std::string(QUILL_SHARED_MIDI_DIR) + "/" + name);
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("SoundFont %s; %d runs of each, alternated; %ld processors online\n",
                soundFont.c_str(), runs, processors);
    std::printf("figures: median (lowest-highest) over the runs\n");
    int failures = 0;
    const std::string base = "/tmp/render_bench_" + std::to_string(getpid());
    const std::string ours = base + "_quill.wav";
    const std::string theirs = base + "_ref.wav";
    for (size_t index = 0; index < files.size(); ++index) {
        const std::string& file = files[index];
        const std::string name = file.substr(file.find_last_of('/') + 1);
        const bool lanesTarget = index == 0;
        Timings chosen;
        Timings oneLane;
        Timings fourLanes;
        Timings reference;
        bool haveRef = true;
        for (int round = 0; round < runs; ++round) {
            chosen.add(renderWith(quill, file, ours, 0));
            oneLane.add(renderWith(quill, file, ours + ".one.wav", 1));
            if (lanesTarget) fourLanes.add(renderWith(quill, file, ours + ".four.wav", 4));
            const Run ref = runTimed({"fluidsynth", "-ni", "-F", theirs, soundFont, file});
            haveRef = haveRef && ref.ok;
            reference.add(ref);
        }
        std::remove((ours + ".one.wav").c_str());
        std::remove((ours + ".four.wav").c_str());
        const std::string played = base + "_played.mid";
        const Run playedRun =
            writePlayedSong(file, played)
                ? runTimed({"fluidsynth", "-ni", "-F", theirs + ".played.wav", soundFont, played})
                : Run{};
        std::remove(played.c_str());
        std::remove((theirs + ".played.wav").c_str());
        Audio quillAudio;
        Audio refAudio;
        if (!chosen.ok || !oneLane.ok || !readAudio(ours, &quillAudio)) {
            std::printf("%s: quill render failed\n", name.c_str());
            ++failures;
            continue;
        }
        haveRef = haveRef && readAudio(theirs, &refAudio);
        const double song = songSeconds(quill, file);
        // The music runs to the song's end; the file ends once the release tail has died away
        // (the last moment above -60 dB, or the song's end when it ends in silence) and the
        // render has heard kQuiet of quiet.
        constexpr double kQuiet = 0.116;
        const double tail = std::max(0.0, quillAudio.lastSound - song) + kQuiet;
        const double lengthError = std::fabs(quillAudio.seconds - (song + tail));
        // Each onset of the reference against the nearest onset of ours; one with none of ours
        // within the pairing distance is an error of that distance.
        constexpr double kPairingMs = 50.0;
        std::vector<double> errors;
        size_t unpaired = 0;
        for (double at : refAudio.onsets) {
            auto near = std::lower_bound(quillAudio.onsets.begin(), quillAudio.onsets.end(), at);
            double best = 1e9;
            if (near != quillAudio.onsets.end()) best = std::min(best, std::fabs(*near - at));
            if (near != quillAudio.onsets.begin())
                best = std::min(best, std::fabs(*(near - 1) - at));
            if (best * 1000 < kPairingMs) {
                errors.push_back(best * 1000);
            } else {
                errors.push_back(kPairingMs);
                ++unpaired;
            }
        }
        std::printf("\n%s (song %.3f s, render %.3f s: tail %.3f s, length error %.3f s)\n",
                    name.c_str(), song, quillAudio.seconds, tail, lengthError);
        std::printf("  quill, lanes as chosen:  wall %s s, cpu %s s, %.1fx real time\n",
                    shown(spreadOf(chosen.wall)).c_str(), shown(spreadOf(chosen.cpu)).c_str(),
                    quillAudio.seconds / std::max(1e-9, spreadOf(chosen.wall).median));
        std::printf("  quill, one lane:         wall %s s, cpu %s s\n",
                    shown(spreadOf(oneLane.wall)).c_str(), shown(spreadOf(oneLane.cpu)).c_str());
        if (haveRef) {
            std::printf(
                "  fluidsynth -ni -F:       wall %s s, cpu %s s; quill/fluidsynth wall %s\n",
                shown(spreadOf(reference.wall)).c_str(), shown(spreadOf(reference.cpu)).c_str(),
                shown(ratioOf(chosen, reference)).c_str());
        } else {
            std::printf("  (fluidsynth did not run: is it installed?)\n");
        }
        if (playedRun.ok) {
            std::printf(
                "  fluidsynth, the song as the sequencer plays it: wall %.2f s, cpu %.2f s\n",
                playedRun.wall, playedRun.cpu);
        }
        const Spread chosenToOne = ratioOf(chosen, oneLane);
        std::printf(
            "  target: lanes as chosen no slower than one lane (wall ratio <= 1.05): %s, "
            "%s\n",
            shown(chosenToOne).c_str(), verdict(chosenToOne.median <= 1.05));
        if (lanesTarget && fourLanes.ok) {
            const Spread speedup = ratioOf(oneLane, fourLanes);
            std::printf("  quill, four lanes:       wall %s s, cpu %s s\n",
                        shown(spreadOf(fourLanes.wall)).c_str(),
                        shown(spreadOf(fourLanes.cpu)).c_str());
            std::printf(
                "  target: four lanes at least 2.5x as fast as one (%ld processors): %s, "
                "%s\n",
                processors, shown(speedup).c_str(),
                processors < 4 ? "not measurable here" : verdict(speedup.median >= 2.5));
        }
        std::printf(
            "  onsets: %zu ours, %zu reference, %zu unpaired (counted at %.0f ms); error "
            "median %.2f ms, 95th percentile %.2f ms\n",
            quillAudio.onsets.size(), refAudio.onsets.size(), unpaired, kPairingMs,
            percentile(errors, 0.5), percentile(errors, 0.95));
        if (lengthError > 0.05) ++failures;
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
    }

    // The fixed cost: start, load and shutdown dominate a two-second song.
    const std::string shortSong = base + "_short.mid";
    if (writeShortSong(shortSong)) {
        Timings quillShort;
        Timings refShort;
        for (int round = 0; round < runs; ++round) {
            quillShort.add(renderWith(quill, shortSong, ours, 0));
            refShort.add(runTimed({"fluidsynth", "-ni", "-F", theirs, soundFont, shortSong}));
        }
        const Spread ratio = ratioOf(quillShort, refShort);
        std::printf(
            "\ntwo-second song: quill wall %s s (cpu %s s), fluidsynth wall %s s (cpu %s "
            "s)\n",
            shown(spreadOf(quillShort.wall), "%.3f").c_str(),
            shown(spreadOf(quillShort.cpu), "%.3f").c_str(),
            shown(spreadOf(refShort.wall), "%.3f").c_str(),
            shown(spreadOf(refShort.cpu), "%.3f").c_str());
        std::printf("  target: quill's wall no more than fluidsynth's (ratio <= 1): %s, %s\n",
                    shown(ratio).c_str(),
                    quillShort.ok && refShort.ok ? verdict(ratio.median <= 1.0) : "not measured");
        std::remove(shortSong.c_str());
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
    }
    return failures == 0 ? 0 : 1;
}
