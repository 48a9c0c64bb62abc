// quill info of a large generated MIDI file beside the load alone (a Lingo script that only
// opens the same file with qxOpenSMF), both as whole quill processes with no synthesizer: wall
// time and peak resident memory, best of several runs, and their ratios.
//
//   info_bench [--events=N] [--runs=N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/smf_generator.h"

namespace {

struct Run {
    bool ok = false;
    double wall = 0;
    long peakKb = 0;
};

// Runs argv with its output discarded; wall seconds and peak resident memory of the child.
Run runMeasured(const std::vector<std::string>& argv) {
    Run run;
    std::fflush(stdout);
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    smfgen::Options options;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--events=", 9) == 0) {
            options.events = std::atoll(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::clamp(std::atoi(argv[i] + 7), 1, 100);
        } else {
            std::fprintf(stderr, "usage: info_bench [--events=N] [--runs=N]\n");
            return 2;
        }
    }
    setenv("QUILL_AUDIO", "off", 1);
    setenv("QUILL_MIDI", "virtual", 1);
    const std::string stem = "/tmp/quill-info-bench-" + std::to_string(getpid());
    const std::string midi = stem + ".mid";
    const std::string script = stem + ".lingo";
    const smfgen::Generated file = smfgen::generate(options);
    bool written = smfgen::writeFile(midi, file.bytes);
    {
        std::ofstream out(script);
        out << "song = new(xtra \"quillXtra\", 0)\nqxOpenSMF(song, \"" << midi << "\")\n";
        written = written && static_cast<bool>(out.flush());
    }
    if (!written) {
        std::fprintf(stderr, "cannot write %s or %s\n", midi.c_str(), script.c_str());
        return 1;
    }
    const std::string quill = std::string(QUILL_BIN_DIR) + "/quill";
    Run load{true, 1e30, 0};
    Run info{true, 1e30, 0};
    // Alternating, so that a busy stretch of the machine falls on both.
    for (int i = 0; i < runs; ++i) {
        const Run l = runMeasured({quill, "run", script});
        const Run n = runMeasured({quill, "info", midi});
        load.ok = load.ok && l.ok;
        info.ok = info.ok && n.ok;
        load.wall = std::min(load.wall, l.wall);
        info.wall = std::min(info.wall, n.wall);
        load.peakKb = std::max(load.peakKb, l.peakKb);
        info.peakKb = std::max(info.peakKb, n.peakKb);
    }
    std::remove(midi.c_str());
    std::remove(script.c_str());
    if (!load.ok || !info.ok) {
        std::fprintf(stderr, "a run failed (load %s, info %s)\n", load.ok ? "ok" : "failed",
                     info.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("file: %zu bytes, %lld stored events; best of %d runs, peak of all\n",
                file.bytes.size(), static_cast<long long>(file.storedEvents), runs);
    std::printf("%-28s %8s %10s\n", "", "wall s", "peak MB");
    std::printf("%-28s %8.3f %10.1f\n", "load alone (quill run)", load.wall,
                static_cast<double>(load.peakKb) / 1024);
    std::printf("%-28s %8.3f %10.1f\n", "quill info", info.wall,
                static_cast<double>(info.peakKb) / 1024);
    std::printf("ratio info / load: time %.2f, memory %.2f (target <= 1.5 each)\n",
                info.wall / load.wall,
                static_cast<double>(info.peakKb) / static_cast<double>(load.peakKb));
    return 0;
}
