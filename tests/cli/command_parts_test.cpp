// The pieces the quill commands share, in process: how a command's failure is reported, how text
// from a file is shown and written as Lingo, which inputs are refused and how outputs are placed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ios>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "cli/channel_split.h"
#include "cli/escaped_text.h"
#include "cli/history_file.h"
#include "cli/midi_input.h"
#include "cli/output_file.h"
#include "cli/render_progress.h"
#include "cli/session.h"
#include "cli/smf_chunk_reader.h"
#include "cli/smf_writer.h"
#include "cli/terminal_keys.h"

namespace {

std::string scratch(const std::string& name) {
    return ::testing::TempDir() + "quill-parts-" + std::to_string(getpid()) + "-" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CommandParts, AnExceptionEndsTheCommandWithItsReasonAndStatusOne) {
    struct Case {
        int (*run)(quill::CommandContext&);
        const char* said;
    } cases[] = {
        {[](quill::CommandContext&) -> int { throw std::bad_alloc(); }, "quill: out of memory\n"},
        {[](quill::CommandContext&) -> int {
             throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
         },
         "basic_filebuf::underflow error reading the file"},
        {[](quill::CommandContext&) -> int { throw 42; }, "quill: an unexpected failure\n"},
        {[](quill::CommandContext& c) {
             c.out << "fine";
             return 0;
         },
         ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        quill::CommandContext context{{}, "", out, err};
        const quill::Command command{"test", "test", "a test", c.run, {}};
        const int status = quill::runCommand(command, context);
        EXPECT_EQ(status, *c.said == '\0' ? 0 : 1) << c.said;
        if (*c.said == '\0') {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
            EXPECT_EQ(err.str().rfind("quill: ", 0), 0u) << err.str();
        }
    }
}

TEST(CommandParts, TextFromAFileIsShownWithoutControlsAndWrittenAsLingo) {
    struct Case {
        std::string text;
        const char* shown;
        const char* lingo;
    } cases[] = {
        {"Lead", "Lead", "\"Lead\""},
        {"", "", "\"\""},
        {"a\x1b[2Jb", "a\\x1B[2Jb", "\"a\" & numToChar(27) & \"[2Jb\""},
        {"say \"hi\"", "say \"hi\"", "\"say \" & QUOTE & \"hi\" & QUOTE"},
        {"\"", "\"", "QUOTE"},
        {"a\tb\nc\rd\x7f", "a\\x09b\\x0Ac\\x0Dd\\x7F",
         "\"a\" & TAB & \"b\" & numToChar(10) & \"c\" & RETURN & \"d\" & numToChar(127)"},
        {"back\\slash", "back\\\\slash", "\"back\\slash\""},
        // UTF-8 stays; C1 controls (CSI here) and bytes that are not UTF-8 do not.
        {"Fl\xc3\xbcgel", "Fl\xc3\xbcgel", "\"Fl\xc3\xbcgel\""},
        {"x\xc2\x9b"
         "2Jy",
         "x\\xC2\\x9B2Jy", "\"x\" & numToChar(194) & numToChar(155) & \"2Jy\""},
        {"\xff\xc3", "\\xFF\\xC3", "numToChar(255) & numToChar(195)"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80", "numToChar(237) & numToChar(160) & numToChar(128)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::printable(c.text), c.shown) << c.text;
        EXPECT_EQ(cli::lingoString(c.text), c.lingo) << c.text;
    }
}

TEST(CommandParts, OnlyAnExistingRegularFileIsAnInput) {
    const std::string file = scratch("input.mid");
    const std::string fifo = scratch("fifo.mid");
    const std::string folder = scratch("folder.mid");
    std::ofstream(file) << "MThd";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(cli::inputProblem(file), "");
    EXPECT_EQ(cli::inputProblem(fifo), "not a regular file");
    EXPECT_EQ(cli::inputProblem("/dev/zero"), "not a regular file");
    EXPECT_EQ(cli::inputProblem(folder), "is a directory");
    EXPECT_EQ(cli::inputProblem(scratch("missing.mid")), "no such file");
    EXPECT_EQ(cli::inputProblem(file + "/below"), "no such file");

    const std::string link = scratch("hard-link.wav");
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(cli::sameFile(file, link));
    std::string spelledOtherwise = file;
    spelledOtherwise.insert(file.find_last_of('/') + 1, "./");
    EXPECT_TRUE(cli::sameFile(file, spelledOtherwise));
    EXPECT_FALSE(cli::sameFile(file, fifo));
    EXPECT_FALSE(cli::sameFile(file, scratch("missing.mid")));
    for (const std::string& path : {file, fifo, link})
        std::remove(path.c_str());
    rmdir(folder.c_str());
}

// A file without a track chunk where the loader looks for one is loaded as it is when its
// channels are to be split, so that --split-channels says of it what the load alone says.
TEST(CommandParts, AFileWithoutTrackChunksIsLoadedUnsplit) {
    const std::string header("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
    const std::string track("MTrk\0\0\0\4\0\x90\x3c\x40", 12);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"text", "not a MIDI file"},
        {"a header alone", header},
        {"a chunk whose type is not a name first",
         header + std::string("Ju\x01k\0\0\0\1x", 9) + track},
    };
    for (const auto& file : files) {
        const std::string path = scratch("unsplit.mid");
        std::ofstream(path, std::ios::binary) << file.bytes;
        cli::SongFile song;
        std::string error;
        EXPECT_TRUE(song.open(path, true, &error)) << file.name << ": " << error;
        EXPECT_EQ(song.path(), path) << file.name;
        std::remove(path.c_str());
    }
}

TEST(CommandParts, AnOutputReplacesItsTargetOnlyWhenWhole) {
    const std::string target = scratch("out.png");
    std::ofstream(target) << "before";
    {
        cli::OutputFile output(target);
        std::string reason;
        ASSERT_TRUE(output.open(&reason)) << reason;
        EXPECT_NE(output.temporary(), target);
        EXPECT_EQ(output.temporary().rfind(::testing::TempDir(), 0), 0u) << "beside the target";
        ASSERT_TRUE(output.write("half", 4));
        EXPECT_EQ(readFile(target), "before");
    }  // abandoned: the temporary goes, the target stays
    EXPECT_EQ(readFile(target), "before");

    cli::OutputFile output(target);
    std::string reason;
    ASSERT_TRUE(output.open(&reason)) << reason;
    const std::string temporary = output.temporary();
    ASSERT_TRUE(output.write("after", 5));
    ASSERT_TRUE(output.commit(&reason)) << reason;
    EXPECT_EQ(readFile(target), "after");
    EXPECT_NE(access(temporary.c_str(), F_OK), 0);

    // The fallback's placing: never over a file that is there.
    cli::OutputFile again(target);
    ASSERT_TRUE(again.open(&reason)) << reason;
    ASSERT_TRUE(again.write("third", 5));
    EXPECT_FALSE(again.commit(&reason, cli::OutputFile::kKeepExisting));
    EXPECT_EQ(reason, "File exists");
    EXPECT_EQ(readFile(target), "after");

    // Only a new name or a regular file is replaced: a device, a FIFO (never waited on) or a
    // folder, also behind a link, is refused before anything is written, and left as it was.
    const std::string fifo = scratch("fifo.png");
    const std::string toDevice = scratch("to-device.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", toDevice.c_str()), 0);
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {{"/dev/null", "not a regular file"},
                   {"/dev/full", "not a regular file"},
                   {fifo, "not a regular file"},
                   {toDevice, "not a regular file"},
                   {::testing::TempDir(), "is a directory"},
                   {"/nonexistent-folder/out.png", "No such file or directory"}};
    for (const auto& c : refused) {
        EXPECT_EQ(cli::outputProblem(c.path),
                  std::string(c.reason) == "No such file or directory" ? "" : c.reason)
            << c.path;
        cli::OutputFile output(c.path);
        EXPECT_FALSE(output.open(&reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        EXPECT_TRUE(output.temporary().empty()) << c.path;
    }
    struct stat device {};
    ASSERT_EQ(stat("/dev/null", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
    ASSERT_EQ(stat(fifo.c_str(), &device), 0);
    EXPECT_TRUE(S_ISFIFO(device.st_mode));
    std::remove(fifo.c_str());
    std::remove(toDevice.c_str());

    // A name as long as a file's may be: the temporary name still fits.
    const std::string longName = ::testing::TempDir() + std::string(250, 'n') + ".png";
    cli::OutputFile longOutput(longName);
    ASSERT_TRUE(longOutput.open(&reason)) << reason;
    ASSERT_TRUE(longOutput.write("long", 4));
    ASSERT_TRUE(longOutput.commit(&reason)) << reason;
    EXPECT_EQ(readFile(longName), "long");
    std::remove(longName.c_str());

    // Through links to where the last one points, the links kept; a loop of links is refused.
    const std::string first = scratch("first.png");
    const std::string second = scratch("second.png");
    const std::string end = scratch("end.png");
    ASSERT_EQ(symlink(second.c_str(), first.c_str()), 0);
    const std::string relative = "quill-parts-" + std::to_string(getpid()) + "-end.png";
    ASSERT_EQ(symlink(relative.c_str(), second.c_str()), 0);  // beside it
    cli::OutputFile chained(first);
    ASSERT_TRUE(chained.open(&reason)) << reason;
    ASSERT_TRUE(chained.write("end", 3));
    ASSERT_TRUE(chained.commit(&reason)) << reason;
    EXPECT_EQ(readFile(end), "end");
    struct stat link {};
    EXPECT_TRUE(lstat(second.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    std::remove(second.c_str());
    ASSERT_EQ(symlink(first.c_str(), second.c_str()), 0);
    cli::OutputFile looped(first);
    EXPECT_FALSE(looped.open(&reason));
    EXPECT_EQ(reason, "Too many levels of symbolic links");
    for (const std::string& path : {first, second})
        EXPECT_TRUE(lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) << path;
    for (const std::string& path : {first, second, end})
        std::remove(path.c_str());

    std::remove(target.c_str());
}

// A temporary name says whose it is: one that a process no longer running left (killed before
// it could clean up) goes when the same target is written next; a running process's, another
// target's and a file that only looks alike stay.
TEST(CommandParts, AnOutputRemovesTheTemporariesOfProcessesGone) {
    const std::string target = scratch("stale.wav");
    cli::OutputFile output(target);
    std::string reason;
    ASSERT_TRUE(output.open(&reason)) << reason;
    const std::string folder = ::testing::TempDir();
    const std::string prefix = cli::temporaryPrefix(target);
    EXPECT_EQ(output.temporary().rfind(folder + prefix + std::to_string(getpid()) + "-", 0), 0u)
        << output.temporary();

    // A process that has ended, and whose id no process has taken since.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    const std::string kept[] = {
        folder + prefix + "1-abcdef",         // a process that runs
        folder + prefix + gone + "-abc",      // not a name of ours
        folder + prefix + gone + "x-abcdef",  // nor this
        folder + cli::temporaryPrefix(scratch("other.wav")) + gone + "-abcdef",  // another target
    };
    const std::string stale[] = {folder + prefix + gone + "-abcdef",
                                 folder + prefix + gone + "-ZZZZZZ"};
    for (const std::string& path : kept)
        std::ofstream(path) << "x";
    for (const std::string& path : stale)
        std::ofstream(path) << "x";

    cli::OutputFile next(target);
    ASSERT_TRUE(next.open(&reason)) << reason;
    for (const std::string& path : stale)
        EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
    for (const std::string& path : kept)
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
    EXPECT_EQ(access(output.temporary().c_str(), F_OK), 0) << "this process's own";
    for (const std::string& path : kept)
        std::remove(path.c_str());
}

// Two windows that add to one history at the same time, a thousand entries each in calls of ten
// (as windows ending one after another would), lose none: each adds its own to what the file
// holds under the lock. Each one's entries stay in its order.
TEST(CommandParts, WindowsAddingToOneHistoryAtOnceLoseNoEntry) {
    const std::string folder = scratch("history-folder");
    const std::string history = folder + "/deeper/history";
    std::vector<pid_t> windows;
    for (const char* name : {"a", "b"}) {
        const pid_t child = fork();
        if (child == 0) {
            for (int call = 0; call < 100; ++call) {
                std::vector<std::string> entries;
                for (int i = 0; i < 10; ++i)
                    entries.push_back(std::string("put \"") + name + "\" & " +
                                      std::to_string(call * 10 + i));
                if (!quill::appendHistory(history, entries).empty()) _exit(1);
            }
            _exit(0);
        }
        ASSERT_GT(child, 0);
        windows.push_back(child);
    }
    for (const pid_t window : windows) {
        int status = 0;
        ASSERT_EQ(waitpid(window, &status, 0), window);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> entries = quill::loadHistory(history);
    EXPECT_EQ(entries.size(), 2000u);
    int next[2] = {0, 0};
    for (const std::string& entry : entries) {
        const int window = entry[5] == 'a' ? 0 : 1;
        EXPECT_EQ(entry.substr(10), std::to_string(next[window]++)) << entry;
    }
    EXPECT_EQ(next[0], 1000);
    EXPECT_EQ(next[1], 1000);
    struct stat info {};
    ASSERT_EQ(stat(history.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the last entries are kept, and one equal to the entry before it is not repeated.
    EXPECT_EQ(quill::appendHistory(history, {"put 1", "put 1", "put 2"}, 3), "");
    EXPECT_EQ(quill::loadHistory(history),
              (std::vector<std::string>{entries.back(), "put 1", "put 2"}));
    std::system(("rm -rf '" + folder + "'").c_str());
}

// A render's progress line: the percent done (never past 100) and the song time rendered of the
// whole; the time alone when the whole has no length (an endless loop stopped by a signal).
TEST(RenderProgress, TheLineSaysThePercentAndTheTimeRendered) {
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double rendered;
        double total;
        const char* line;
    } cases[] = {
        {0, 200, "    0%  0:00 of 3:20"},
        {83, 200, "   41%  1:23 of 3:20"},
        {199.9, 200, "   99%  3:20 of 3:20"},
        {250, 200, "  100%  3:20 of 3:20"},
        {-4, 200, "    0%  0:00 of 3:20"},
        {3700, 7200, "   51%  1:01:40 of 2:00:00"},
        {83, 0, "  1:23"},
        {83, infinity, "  1:23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::progressLine(c.rendered, c.total), c.line) << c.rendered << " " << c.total;
}

// On a terminal the line comes once the render has run a second, is rewritten in place, and is
// cleared at the end; elsewhere, or within the second, nothing is written at all.
TEST(RenderProgress, ShownOnATerminalFromTheFirstSecondAndClearedAtTheEnd) {
    std::ostringstream terminal;
    cli::RenderProgress progress(terminal, true, 10);
    progress.update(1, 0.5);
    EXPECT_EQ(terminal.str(), "");
    progress.update(2, 1.0);
    progress.update(2.5, 1.05);  // within a tenth of a second of the last: not rewritten
    progress.update(5, 1.5);
    progress.finish();
    EXPECT_EQ(terminal.str(), "\r   20%  0:02 of 0:10\033[K\r   50%  0:05 of 0:10\033[K\r\033[K");

    for (const bool onTerminal : {true, false}) {
        std::ostringstream quiet;
        cli::RenderProgress elsewhere(quiet, onTerminal, 10);
        if (!onTerminal) elsewhere.update(5, 3.0);
        elsewhere.update(9, 0.9);
        elsewhere.finish();
        EXPECT_EQ(quiet.str(), "") << onTerminal;
    }
}

}  // namespace

// The writer's bytes, chunk by chunk: running status where it saves a byte and not across a
// meta or system exclusive event, events sorted by tick (those of one tick in their order),
// ticks below 0 at 0, a pause past 28 bits of delta in steps, and events the format does not
// hold left out; read back with the command's chunk reader at the same ticks.
TEST(CommandParts, TheMidiFileWriterWritesWhatTheReaderReadsBack) {
    cli::SmfWriterSong song;
    song.division = 96;
    song.tempos = {{0, 120}, {384, 100}};
    song.meters = {{0, 6, 8}};
    cli::SmfWriterTrack track;
    track.name = "Lead";
    track.channel = 2;
    track.program = 5;
    const int64_t far = 0x0FFFFFFFLL + 500;
    track.events = {{96, {0x92, 60, 100}},
                    {96, {0x92, 64, 100}},  // running status
                    {-5, {0x92, 59, 1}},    // before the start: at 0
                    {192, {0xF0, 1, 2, 0xF7}},
                    {192, {0x92, 60, 0}},    // after a sysex: the status again
                    {200, {0x92, 0x80, 0}},  // a data byte with its top bit: left out
                    {200, {0xC2}},           // short: left out
                    {200, {0xF8}},           // real time: left out
                    {far, {0x82, 64, 0}}};
    song.tracks = {track};
    const std::vector<uint8_t> bytes = cli::smfBytes(song);
    ASSERT_GE(bytes.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14),
              (std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96}));
    const std::vector<cli::SmfChunk> chunks = cli::trackChunks(bytes);
    ASSERT_EQ(chunks.size(), 2u);
    struct Read {
        int64_t tick;
        int status;
        std::vector<uint8_t> data;
        bool operator==(const Read&) const = default;
    };
    auto read = [&](const cli::SmfChunk& chunk) {
        std::vector<Read> events;
        cli::ChunkEvents reader(bytes, chunk);
        cli::SmfEvent event;
        int64_t tick = 0;
        while (reader.next(&event)) {
            tick += event.delta;
            events.push_back({tick, event.status == 0xFF ? 0xFF00 | event.metaType : event.status,
                              std::vector<uint8_t>(bytes.begin() + event.dataBegin,
                                                   bytes.begin() + event.dataEnd)});
        }
        return events;
    };
    EXPECT_EQ(read(chunks[0]), (std::vector<Read>{{0, 0xFF51, {0x07, 0xA1, 0x20}},
                                                  {0, 0xFF58, {6, 3, 24, 8}},
                                                  {384, 0xFF51, {0x09, 0x27, 0xC0}},
                                                  {384, 0xFF2F, {}}}));
    EXPECT_EQ(read(chunks[1]), (std::vector<Read>{{0, 0xFF03, {'L', 'e', 'a', 'd'}},
                                                  {0, 0xC2, {5}},
                                                  {0, 0x92, {59, 1}},
                                                  {96, 0x92, {60, 100}},
                                                  {96, 0x92, {64, 100}},
                                                  {192, 0xF0, {1, 2, 0xF7}},
                                                  {192, 0x92, {60, 0}},
                                                  {0x0FFFFFFF + 192, 0xFF01, {}},
                                                  {far, 0x82, {64, 0}},
                                                  {far, 0xFF2F, {}}}));
    // Running status: the note-ons of tick 96 follow the one at 0 with their data bytes alone.
    const std::vector<uint8_t> twoNotes{0x92, 59, 1, 0x60, 60, 100, 0x00, 64, 100};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), twoNotes.begin(), twoNotes.end()),
              bytes.end());

    // A copy of a file (the channel split): no conductor chunk, the SMPTE division word as it
    // is, and an escape kept with its bytes.
    cli::SmfWriterSong copy;
    copy.conductor = false;
    copy.division = static_cast<int16_t>(0xE728);
    copy.tempos = {{0, 120}};  // not written without the conductor
    cli::SmfWriterTrack escaped;
    escaped.events = {{0, {0xF7, 0xF3, 0x01}}, {10, {0xFF, 0x51, 0x07, 0xA1, 0x20}}};
    copy.tracks = {escaped};
    const std::vector<uint8_t> copied = cli::smfBytes(copy);
    ASSERT_GE(copied.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + 8, copied.begin() + 14),
              (std::vector<uint8_t>{0, 1, 0, 1, 0xE7, 0x28}));
    const std::vector<uint8_t> escapeAndTempo{0x00, 0xF7, 0x02, 0xF3, 0x01, 0x0A, 0xFF, 0x51, 0x03};
    EXPECT_NE(
        std::search(copied.begin(), copied.end(), escapeAndTempo.begin(), escapeAndTempo.end()),
        copied.end());
    EXPECT_EQ(cli::trackChunks(copied).size(), 1u);
}

// A packet's bytes as messages: running status within it, real-time bytes anywhere, system
// exclusive whole, system common and stray data bytes left out.
TEST(CommandParts, InputPacketsSplitIntoChannelMessages) {
    const struct Case {
        std::vector<uint8_t> packet;
        std::vector<std::vector<uint8_t>> messages;
    } cases[] = {
        {{0x90, 60, 100, 62, 90, 0xB1, 7, 80}, {{0x90, 60, 100}, {0x90, 62, 90}, {0xB1, 7, 80}}},
        {{0x90, 60, 0xF8, 100}, {{0x90, 60, 100}}},
        {{0xC0, 5, 6, 0xD3, 9}, {{0xC0, 5}, {0xC0, 6}, {0xD3, 9}}},
        {{0xF0, 0x7E, 1, 0xF7, 0xE0, 0, 64}, {{0xF0, 0x7E, 1, 0xF7}, {0xE0, 0, 64}}},
        {{0xF2, 1, 2, 60, 0x90, 61, 1}, {{0x90, 61, 1}}},
        {{0x90, 60}, {}},                            // cut short
        {{0x90, 60, 0x80, 61, 0}, {{0x80, 61, 0}}},  // a status before the data was whole
        {{0xF0, 1, 2}, {{0xF0, 1, 2, 0xF7}}},        // unterminated: ended
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::channelMessages(c.packet.data(), c.packet.size()), c.messages)
            << testing::PrintToString(c.packet);
}

namespace {

// What a terminal sends as keys, whole or split over reads, read back as the keys play takes.
TEST(CommandParts, TerminalBytesDecodeIntoKeys) {
    using cli::Key;
    const struct Case {
        const char* what;
        std::vector<std::string> reads;  // a flush after each but the last
        std::vector<Key> keys;
    } cases[] = {
        {"letters",
         {" mqMQx"},
         {Key::kSpace, Key::kMetronome, Key::kQuit, Key::kMetronome, Key::kQuit, Key::kOther}},
        {"arrows, CSI and SS3",
         {"\x1b[C\x1b[D\x1bOC\x1bOD"},
         {Key::kRight, Key::kLeft, Key::kRight, Key::kLeft}},
        {"with modifiers", {"\x1b[1;5C\x1b[1;2D"}, {Key::kRight, Key::kLeft}},
        {"other sequences", {"\x1b[A\x1b[3~q"}, {Key::kOther, Key::kOther, Key::kQuit}},
        {"Escape alone, which does nothing, then a key", {"\x1b", "q"}, {Key::kQuit}},
        {"Alt and a key", {"\x1bq"}, {Key::kOther, Key::kQuit}},
        // Bounded: a run of parameters too long for any key is given up.
        {"a sequence without its end",
         {"\x1b[" + std::string(30, '1'), "q"},
         {Key::kOther, Key::kQuit}},
    };
    for (const Case& c : cases) {
        cli::KeyDecoder decoder;
        std::vector<Key> keys;
        for (size_t r = 0; r < c.reads.size(); ++r) {
            decoder.add(c.reads[r].data(), c.reads[r].size());
            for (Key k = decoder.next(); k != Key::kNone; k = decoder.next())
                keys.push_back(k);
            if (r + 1 < c.reads.size()) decoder.flush();
            for (Key k = decoder.next(); k != Key::kNone; k = decoder.next())
                keys.push_back(k);
        }
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_FALSE(decoder.waiting()) << c.what;
    }
    // An arrow split over reads waits for its end and is one key.
    cli::KeyDecoder split;
    for (const char* part : {"\x1b", "[", "1;5", "C"}) {
        split.add(part, std::strlen(part));
        if (std::strcmp(part, "C") != 0) {
            EXPECT_EQ(split.next(), Key::kNone) << part;
        }
    }
    EXPECT_EQ(split.next(), Key::kRight);
    EXPECT_EQ(split.next(), Key::kNone);
}

}  // namespace
