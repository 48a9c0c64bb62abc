// libFuzzer target for what the quill commands do with a MIDI file: each input is written to a
// file, loaded into a song, read back as the song summary, printed as `quill info` prints it
// (the table and the Lingo assignments), scanned for bank selects and drawn as a small piano roll.
// Everything must end in bounded time and memory, and what is printed must be safe: no control
// character but the line ends in the table, and every line of the Lingo output balanced in its
// quotes. Any violation aborts, so libFuzzer keeps the input as a crash.
//
// As in the reader's target, one host and one song serve the whole run.
#include <cairo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/info_report.h"
#include "cli/piano_roll.h"
#include "cli/smf_banks.h"
#include "cli/song_summary.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"
#include "host/xtra.h"

namespace {

using host::Value;

struct Harness {
    host::Host* host = nullptr;
    host::Xtra* sequencer = nullptr;
    Value song;
    std::string path;
    std::string missing;
};

Harness* harness = nullptr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "cli_file_fuzzer: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

bool writeInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(harness->path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::string scratchFolder() {
    const char* named = std::getenv("QUILL_FUZZ_SCRATCH");
    if (named != nullptr && *named != '\0') return named;
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return "/tmp";
}

void checkPrintable(const std::string& text, const char* what) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) fail(std::string(what) + ": control byte");
    }
}

void checkLingo(const std::string& text) {
    checkPrintable(text, "info --lingo");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t quotes = 0;
        for (const char c : line)
            quotes += c == '"';
        if (quotes % 2 != 0) fail("info --lingo: unbalanced quotes in " + line.substr(0, 200));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    setenv("QUILL_SOUNDFONT", "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    harness = new Harness;  // never deleted: destroying the Xtra's own instance ends the process
    const std::string stem = scratchFolder() + "/quill-cli-fuzz-" + std::to_string(getpid());
    harness->path = stem + ".mid";
    harness->missing = stem + "-missing.mid";
    harness->host = new host::Host;
    std::string error;
    harness->sequencer = harness->host->loadLinked(host::linkedEntryPoints(), &error);
    if (harness->sequencer == nullptr) fail("loading the sequencer: " + error);
    host::CallResult made = harness->sequencer->newObject({Value::integer(0)});
    if (made.code != 0 || made.result.kind() != moa::kKindObject) fail("new failed");
    harness->song = made.result;
    harness->sequencer->call("qxOpenSMF", {harness->song, Value::string(harness->missing)});
    // The font library keeps what it loads for the first text drawn for the process.
    cli::SongSummary empty;
    cairo_surface_t* picture = cli::renderPianoRoll(empty, "fuzz", 200, 150, &error);
    if (picture == nullptr) fail("the piano roll: " + error);
    cairo_surface_destroy(picture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeInput(data, size)) fail("cannot write " + harness->path);
    {
        engine::EngineLockGuard lock;
        engine::instance().fileDivision = 0;
        engine::instance().runningStatus = 0;
    }
    host::Xtra& xtra = *harness->sequencer;
    const int32_t loaded =
        xtra.call("qxOpenSMF", {harness->song, Value::string(harness->path)}).result.asInt();
    static_cast<void>(cli::scanBankSelects(harness->path));
    if (loaded == 0) {
        const cli::SongSummary summary = cli::SongSummary::read(xtra, harness->song);
        for (const cli::NoteSpan& note : summary.notes)
            if (note.endTick <= note.startTick || note.endTick > summary.endTick)
                fail("a note from " + std::to_string(note.startTick) + " to " +
                     std::to_string(note.endTick) + ", the song ends at " +
                     std::to_string(summary.endTick));
        std::ostringstream lingo;
        cli::printInfoLingo(lingo, xtra, harness->song, summary);
        checkLingo(lingo.str());
        std::string error;
        cairo_surface_t* picture = cli::renderPianoRoll(summary, "fuzz", 200, 150, &error);
        if (picture == nullptr) fail("the piano roll: " + error);
        cairo_surface_destroy(picture);
        static_cast<void>(summary.lengthSeconds());
        static_cast<void>(summary.barAndBeat(summary.endTick));
    }
    xtra.call("qxOpenSMF", {harness->song, Value::string(harness->missing)});
    return 0;
}

// The font library keeps patterns for the process from the first text of each size on and
// never frees them; that is its cache, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
