// Every file of the shared corpus rendered by quill render and by the synthesizer library's own
// command-line player (fluidsynth -ni -F) with the same SoundFont, side by side in one run: per
// file the correlation at lag 0 of the two per-second loudness curves, with the files the song
// model plays as written (every multi-track file, and every format-0 file with --split-channels)
// marked against 0.95; the render times and their ratio beside it.
//
// Two more figures stand beside the correlation, for the files where the correlation alone says
// little, each with its reason printed on the file's line:
// - "peak-60": the correlation with silence 60 dB below each render's loudest second instead of at
//   -60 dB. The two renders differ in gain by several dB, so the fixed floor flattens the quiet
//   passages of the quieter render and not the other's: a quiet piece correlates less for it.
// - "rms dB": how far apart the two curves lie second by second, their gain taken out. When the
//   reference curve hardly moves (a spread under 2 dB, a solo instrument at one dynamic), the
//   correlation is that of the small differences that are left, and this is the figure to read.
//
//   loudness_bench [FILE.mid ...]   (default: every .mid file of the shared corpus but bad-*)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/loudness_curve.h"

namespace {

constexpr double kExpected = 0.95;
constexpr double kBelowPeakDb = 60.0;
constexpr double kFlatSpreadDb = 2.0;

// Runs argv quietly; wall seconds, or -1 when it failed.
double run(const std::vector<std::string>& argv) {
    const auto began = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The header's format and track count; false when it is no MIDI file.
bool header(const std::string& path, int* format, int* tracks) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[14] = {};
    if (!in.read(reinterpret_cast<char*>(h), 14) || h[0] != 'M' || h[1] != 'T' || h[2] != 'h' ||
        h[3] != 'd')
        return false;
    *format = h[8] << 8 | h[9];
    *tracks = h[10] << 8 | h[11];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* soundFontSetting = std::getenv("QUILL_SOUNDFONT");
    const std::string soundFont =
        soundFontSetting ? soundFontSetting : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        files.push_back(argv[i]);
    if (files.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(QUILL_SHARED_MIDI_DIR)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".mid" && name.rfind("bad-", 0) != 0)
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
    }
    const std::string ours = "/tmp/loudness_bench_" + std::to_string(getpid()) + "_quill.wav";
    const std::string theirs = "/tmp/loudness_bench_" + std::to_string(getpid()) + "_fluid.wav";
    setenv("QUILL_SOUNDFONT", soundFont.c_str(), 1);
    unsetenv("QUILL_AUDIO");
    std::printf("loudness per second, quill render against fluidsynth -ni -F (%s)\n",
                soundFont.c_str());
    std::printf("%-48s %6s %8s %8s %8s %7s %7s %7s  %s\n", "file", "format", "quill s", "fluid s",
                "ratio", "corr", "peak-60", "rms dB", "");
    int below = 0;
    int held = 0;
    for (const std::string& file : files) {
        int format = 0;
        int tracks = 0;
        if (!header(file, &format, &tracks)) continue;
        // Format 0 plays as written only with a track for each channel.
        const bool split = format == 0;
        std::vector<std::string> quill = {std::string(QUILL_BIN_DIR) + "/quill", "render", file,
                                          ours};
        if (split) quill.push_back("--split-channels");
        const double ourSeconds = run(quill);
        const double theirSeconds = run({"fluidsynth", "-ni", "-F", theirs, soundFont, file});
        const std::string name = std::filesystem::path(file).filename().string();
        if (ourSeconds < 0 || theirSeconds < 0) {
            std::printf("%-48s %6d %s\n", name.c_str(), format,
                        ourSeconds < 0 ? "quill render failed" : "fluidsynth failed");
            continue;
        }
        const std::vector<double> a = loudness::perSecondDb(ours);
        const std::vector<double> b = loudness::perSecondDb(theirs);
        const double r = loudness::correlation(a, b);
        const double belowPeak = loudness::correlation(
            loudness::flooredBelowPeak(loudness::windowDb(ours, 0, 1.0, -200), kBelowPeakDb),
            loudness::flooredBelowPeak(loudness::windowDb(theirs, 0, 1.0, -200), kBelowPeakDb));
        const double apart = loudness::rmsDifferenceDb(a, b);
        // Files under two seconds give no curve to compare.
        const bool counted = std::min(a.size(), b.size()) >= 2 && (format == 0 || tracks > 1);
        const char* mark = !counted ? "" : r >= kExpected ? "ok" : "BELOW 0.95";
        if (counted) (r >= kExpected ? held : below) += 1;
        // Why the correlation misses, where the measure is the reason.
        char reason[160] = "";
        // Over the seconds both curves have, as the correlation sees them.
        const double spread = loudness::spreadDb(std::vector<double>(
            b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size()))));
        if (counted && r < kExpected && spread < kFlatSpreadDb) {
            std::snprintf(reason, sizeof reason,
                          "; flat: fluidsynth's curve spreads %.1f dB, the two lie %.1f dB apart",
                          spread, apart);
        } else if (counted && r < kExpected && belowPeak >= kExpected) {
            std::snprintf(reason, sizeof reason,
                          "; the -60 dB floor: %.3f with silence %.0f dB below each peak",
                          belowPeak, kBelowPeakDb);
        }
        std::printf("%-48s %6d %8.3f %8.3f %8.2f %7.3f %7.3f %7.2f  %s%s%s\n", name.c_str(), format,
                    ourSeconds, theirSeconds, theirSeconds > 0 ? ourSeconds / theirSeconds : 0.0, r,
                    belowPeak, apart, mark, split ? " (split)" : "", reason);
    }
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    std::printf("%d of %d files at or above %.2f\n", held, held + below, kExpected);
    return below == 0 ? 0 : 1;
}
