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
#include "tests/support/fuzz_song.h"

namespace {

using host::Value;

testing_support::FuzzSong* harness = nullptr;

[[noreturn]] void fail(const std::string& what) {
    testing_support::fuzzFailure("cli_file_fuzzer", what);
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

cli::RollView smallView() {
    cli::RollView view;
    view.width = 200;
    view.height = 150;
    return view;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    harness = new testing_support::FuzzSong;  // never deleted: see tests/support/fuzz_song.h
    testing_support::openFuzzSong(harness, "cli_file_fuzzer", "quill-cli-fuzz");
    harness->sequencer->call("qxOpenSMF", {harness->song, Value::string(harness->missing)});
    // The font library keeps what it loads for the first text drawn for the process.
    cli::SongSummary empty;
    std::string error;
    cairo_surface_t* picture = cli::renderPianoRoll(empty, "fuzz", smallView(), &error);
    if (picture == nullptr) fail("the piano roll: " + error);
    cairo_surface_destroy(picture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!testing_support::writeFuzzInput(harness->path, data, size))
        fail("cannot write " + harness->path);
    testing_support::resetReaderCarryOver();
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
        cairo_surface_t* picture = cli::renderPianoRoll(summary, "fuzz", smallView(), &error);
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
