// quill render beside the synthesizer library's own command-line player rendering the same file
// with the same SoundFont (fluidsynth -ni -F, its defaults): wall and CPU time of each, their
// ratio and the real-time factor, and the same against the reference rendering the song as the
// sequencer plays it (each track on one channel with the program the song model gives it: the
// same music as ours, which the file itself is not when a chunk uses several channels or has no
// program of its own); then the render's length against the song's (quill info) and
// its note onsets, found in the audio envelope, against the reference render's (the onsets
// against the tempo map itself, on a file made for it, are a test of quill render).
//
//   render_bench [FILE.mid ...]   (default: the three longest files of the shared corpus)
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
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        files.push_back(argv[i]);
    if (files.empty()) {
        for (const char* name :
             {"bartok-concerto-orchestra-36trk.mid", "avgvst-carnal-fear-band-14trk.mid",
              "krueger-bach-bwv846-358-tempos.mid"})
            files.push_back(std::string(QUILL_SHARED_MIDI_DIR) + "/" + name);
    }
    std::printf("SoundFont %s\n", soundFont.c_str());
    std::printf("%-40s %8s %8s %7s %8s %8s %7s %8s %8s %8s\n", "file", "quill s", "ref s", "ratio",
                "quill cpu", "ref cpu", "cpu x", "rt x", "len err", "onset ms");
    int failures = 0;
    for (const std::string& file : files) {
        const std::string name = file.substr(file.find_last_of('/') + 1);
        const std::string ours = "/tmp/render_bench_" + std::to_string(getpid()) + "_quill.wav";
        const std::string theirs = "/tmp/render_bench_" + std::to_string(getpid()) + "_ref.wav";
        const Run quillRun = runTimed({quill, "render", file, ours});
        const Run refRun = runTimed({"fluidsynth", "-ni", "-F", theirs, soundFont, file});
        const std::string played = "/tmp/render_bench_" + std::to_string(getpid()) + "_played.mid";
        const Run playedRun =
            writePlayedSong(file, played)
                ? runTimed({"fluidsynth", "-ni", "-F", theirs + ".played.wav", soundFont, played})
                : Run{};
        std::remove(played.c_str());
        std::remove((theirs + ".played.wav").c_str());
        Audio quillAudio;
        Audio refAudio;
        if (!quillRun.ok || !readAudio(ours, &quillAudio)) {
            std::printf("%-40s quill render failed\n", name.c_str());
            ++failures;
            continue;
        }
        const bool haveRef = refRun.ok && readAudio(theirs, &refAudio);
        const double song = songSeconds(quill, file);
        // The music runs to the song's end; the file ends once the release tail has died away
        // (the last moment above -60 dB, or the song's end when it ends in silence) and the
        // render has heard kQuiet of quiet.
        constexpr double kQuiet = 0.116;
        const double tail = std::max(0.0, quillAudio.lastSound - song) + kQuiet;
        const double lengthError = std::fabs(quillAudio.seconds - (song + tail));
        // Each onset of the reference, against the nearest onset of ours.
        std::vector<double> errors;
        for (double at : refAudio.onsets) {
            auto near = std::lower_bound(quillAudio.onsets.begin(), quillAudio.onsets.end(), at);
            double best = 1e9;
            if (near != quillAudio.onsets.end()) best = std::min(best, std::fabs(*near - at));
            if (near != quillAudio.onsets.begin())
                best = std::min(best, std::fabs(*(near - 1) - at));
            if (best < 0.05) errors.push_back(best * 1000);
        }
        std::printf("%-40s %8.2f %8.2f %7.2f %8.2f %8.2f %7.2f %8.1f %8.3f %8.2f\n",
                    name.substr(0, 40).c_str(), quillRun.wall, haveRef ? refRun.wall : 0.0,
                    haveRef ? quillRun.wall / refRun.wall : 0.0, quillRun.cpu,
                    haveRef ? refRun.cpu : 0.0, haveRef ? quillRun.cpu / refRun.cpu : 0.0,
                    quillAudio.seconds / quillRun.wall, lengthError, percentile(errors, 0.95));
        std::printf(
            "    song %.3f s, render %.3f s (tail %.3f s, last sound at %.3f s); "
            "reference %.3f s; onsets %zu ours, %zu reference, %zu paired, median %.2f "
            "ms, 95th percentile %.2f ms\n",
            song, quillAudio.seconds, tail, quillAudio.lastSound, refAudio.seconds,
            quillAudio.onsets.size(), refAudio.onsets.size(), errors.size(),
            percentile(errors, 0.5), percentile(errors, 0.95));
        if (playedRun.ok) {
            std::printf(
                "    against the reference playing the song as the sequencer does: %.2f s wall "
                "(ratio %.2f), %.2f s CPU (ratio %.2f)\n",
                playedRun.wall, quillRun.wall / playedRun.wall, playedRun.cpu,
                quillRun.cpu / playedRun.cpu);
        }
        if (!haveRef) std::printf("    (fluidsynth did not run: is it installed?)\n");
        if (lengthError > 0.05) ++failures;
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
    }
    return failures == 0 ? 0 : 1;
}
