// Loading Standard MIDI Files into a song: chunks to tracks and parts, ticks, note lengths,
// meta events, running status, bank selects, the controller filter and every result code.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "tests/support/lists_running_out.h"
#include "tests/timebase/timebase_fixture.h"
#include "timebase/tempo_map.h"
#include "timebase/track_event_reader.h"

namespace {

using namespace timebase_test;

constexpr int32_t kRead = 0;
constexpr int32_t kMissing = 1;
constexpr int32_t kNotMidi = 4;

// The file of the reader's reference example: one chunk, division 96.
const Bytes kSmallFile = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x60, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x16,
                          0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x05, 0x00,
                          0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};

// Controllers on channel 2 at the given absolute file ticks.
Bytes controllersAt(const std::vector<uint32_t>& ticks) {
    Bytes events;
    uint32_t previous = 0;
    for (const uint32_t tick : ticks) {
        events = cat({events, vlq(tick - previous), {0xB1, 0x07, 0x64}});
        previous = tick;
    }
    return events;
}

std::vector<int32_t> ticksOf(const std::string& eventsLiteral) {
    const Value events = lingo(eventsLiteral);
    std::vector<int32_t> ticks;
    for (int32_t i = 1; i <= events.count(); ++i)
        ticks.push_back(events.at(i).at(1).asInt());
    return ticks;
}

TEST(SmfReader, ReferenceFileThroughTheXtra) {
    ASSERT_EQ(kSmallFile.size(), 44u);
    const Value song = newSong(3);
    const host::CallResult opened =
        call("qxOpenSMF", {song, Value::string(writeFile(kSmallFile, "small.mid"))});
    EXPECT_EQ(opened.code, 0);
    EXPECT_EQ(opened.result.literal(), "0");
    EXPECT_EQ(call("qxGetTrackCount", {song}).result.asInt(), 1);
    EXPECT_EQ(call("qxGetTrackChannel", {song, Value::integer(1)}).result.asInt(), 16);
    EXPECT_EQ(call("qxGetTrackInstrument", {song, Value::integer(1)}).result.asInt(), 5);
    EXPECT_EQ(call("qxGetTrackName", {song, Value::integer(1)}).result.literal(), "\"\"");
    EXPECT_EQ(call("qxGetTrack", {song, Value::integer(1)}).result.literal(),
              "[[[0, 1, 1, 0], [[0, 159, 60, 100, 480], [480, 143, 60, 64, 0]]]]");
    EXPECT_EQ(call("qxGetTempoList", {song}).result.literal(), "[[0, 120]]");
    EXPECT_EQ(call("qxGetTimeSignList", {song}).result.literal(), "[]");
    EXPECT_EQ(call("qxGetLastEvent", {song, Value::symbol("ticks")}).result.asInt(), 480);
    EXPECT_EQ(call("qxGetLastEvent", {song, Value::symbol("ms")}).result.asInt(), 480);
    EXPECT_EQ(call("qxGetLastEvent", {song}).result.asInt(), 480);
}

TEST(SmfReader, ReferenceFileTrackProperties) {
    StandaloneSong song;
    ASSERT_EQ(song.open(kSmallFile), kRead);
    EXPECT_EQ(song.properties(),
              "[[#channel: 16, #volume: 127, #mute: 0, #programchange: 5, #name: \"\"]]");
    EXPECT_EQ(song.state().lastEventTick, 480);
}

TEST(SmfReader, ConductorChunkMakesNoTrackAndLendsItsName) {
    const Bytes conductor = cat({trackName("Conductor"),
                                 {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                                 {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
                                 endOfTrack()});
    const Bytes note = {0x00, 0x91, 0x3C, 0x64, 0x83, 0x60, 0x81, 0x3C, 0x00};
    struct Case {
        const char* name;
        Bytes chunk;
        const char* expectedName;
    };
    const std::vector<Case> cases = {
        {"unnamed chunk takes the waiting name", cat({note, endOfTrack()}), "Conductor"},
        {"own name before its first message", cat({trackName("Piano"), note, endOfTrack()}),
         "Piano"},
        {"own name after its first message", cat({note, trackName("Organ"), endOfTrack()}),
         "Organ"},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {conductor, c.chunk})), kRead) << c.name;
        EXPECT_EQ(song.state().trackCount, 1) << c.name;
        EXPECT_EQ(song.property(1, "name").asString(), c.expectedName) << c.name;
        EXPECT_EQ(song.property(1, "channel").asInt(), 2) << c.name;
        EXPECT_EQ(song.events(1), "[[0, 145, 60, 100, 480], [480, 129, 60, 0, 0]]") << c.name;
        EXPECT_EQ(song.tempos(), "[[0, 120]]") << c.name;
        EXPECT_EQ(song.timeSignatures(), "[[0, 4, 4]]") << c.name;
        EXPECT_EQ(Value::borrow(song.state().pendingTrackName).literal(), "[]") << c.name;
    }

    // A meta-only chunk between two tracks goes into the next one: two tracks from four chunks.
    StandaloneSong song;
    ASSERT_EQ(song.open(file(480, {conductor, cat({note, endOfTrack()}),
                                   cat({trackName("Interlude"), endOfTrack()}),
                                   cat({{0x00, 0x92, 0x40, 0x64}, endOfTrack()})})),
              kRead);
    EXPECT_EQ(song.state().trackCount, 2);
    EXPECT_EQ(song.property(1, "name").asString(), "Conductor");
    EXPECT_EQ(song.property(2, "name").asString(), "Interlude");
    EXPECT_EQ(song.property(2, "channel").asInt(), 3);
    EXPECT_EQ(song.events(2), "[[0, 146, 64, 100, 0]]");
}

TEST(SmfReader, ChunkKeepsTheChannelOfItsFirstMessage) {
    struct Case {
        const char* name;
        Bytes events;
        int32_t channel;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"format 0 starting on channel 1 is kept on channel 16",
         {0x00, 0x90, 0x3C, 0x64, 0x00, 0x93, 0x40, 0x64, 0x60, 0x89, 0x3C, 0x00, 0x00, 0xE5, 0x00,
          0x40},
         16,
         "[[0, 159, 60, 100, 480], [0, 159, 64, 100, 0], [480, 143, 60, 0, 0], "
         "[480, 239, 0, 64, 0]]"},
        {"channel 10",
         {0x00, 0x99, 0x24, 0x64, 0x60, 0x89, 0x24, 0x40, 0x00, 0xD9, 0x30},
         10,
         "[[0, 153, 36, 100, 480], [480, 137, 36, 64, 0], [480, 217, 48, 0]]"},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(cat({header(96, 0, 1), chunk(cat({c.events, endOfTrack()}))})), kRead)
            << c.name;
        EXPECT_EQ(song.state().trackCount, 1) << c.name;
        EXPECT_EQ(song.property(1, "channel").asInt(), c.channel) << c.name;
        EXPECT_EQ(song.events(1), c.stored) << c.name;
    }
}

TEST(SmfReader, TicksAreRescaledFromTheAbsoluteFileTick) {
    struct Case {
        uint16_t division;
        std::vector<uint32_t> fileTicks;
        std::vector<int32_t> songTicks;
    };
    const std::vector<Case> cases = {
        {96, {1, 50, 96}, {5, 250, 480}},
        {384, {1, 2, 3, 4, 384, 1000}, {1, 2, 3, 5, 480, 1250}},  // truncated, never summed
        {480, {7, 100000}, {7, 100000}},
        {100, {1, 100}, {4, 480}},
        // SMPTE: real time at 120 bpm, 960 ticks a second.
        {0xE728, {1, 1000, 2000}, {0, 960, 1920}},  // 25 fps x 40
        {0xE804, {96}, {960}},                      // 24 fps x 4
        {0xE364, {2997}, {960}},                    // 29.97 fps x 100
        {0xE250, {2400}, {960}},                    // 30 fps x 80
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(c.division, {controllersAt(c.fileTicks)})), kRead) << c.division;
        EXPECT_EQ(ticksOf(song.events(1)), c.songTicks) << c.division;
        EXPECT_EQ(song.state().lastEventTick, c.songTicks.back()) << c.division;
    }
}

TEST(SmfReader, UnusableDivisionRefusesTheFile) {
    for (const uint16_t division : {0x0000, 0xE700}) {  // zero; SMPTE without ticks per frame
        StandaloneSong song;
        EXPECT_EQ(song.open(file(division, {controllersAt({0, 96})})), kNotMidi) << division;
        EXPECT_EQ(song.state().trackCount, 0);
        EXPECT_EQ(song.tracks(), "[]");
    }
}

// Lengths of the note-ons, in file order.
std::vector<int32_t> noteLengths(const std::string& eventsLiteral) {
    const Value events = lingo(eventsLiteral);
    std::vector<int32_t> lengths;
    for (int32_t i = 1; i <= events.count(); ++i) {
        if ((events.at(i).at(2).asInt() & 0xF0) == 0x90)
            lengths.push_back(events.at(i).at(5).asInt());
    }
    return lengths;
}

TEST(SmfReader, NoteLengthsPairEachNoteOnWithTheFirstLaterNoteOff) {
    auto on = [](uint32_t delta, uint8_t note) { return cat({vlq(delta), {0x91, note, 0x64}}); };
    auto off = [](uint32_t delta, uint8_t note) { return cat({vlq(delta), {0x81, note, 0x40}}); };
    auto silentOn = [](uint32_t delta, uint8_t note) {
        return cat({vlq(delta), {0x91, note, 0x00}});
    };
    const uint32_t back500 = static_cast<uint32_t>(-500);  // a delta that wraps backwards
    struct Case {
        const char* name;
        Bytes events;
        std::vector<int32_t> lengths;
    };
    const std::vector<Case> cases = {
        {"note-off 480 later", cat({on(0, 60), off(480, 60)}), {480}},
        {"no note-off", cat({on(0, 60), off(100, 61)}), {0}},
        {"overlapping notes share the first note-off",
         cat({on(0, 60), on(100, 60), off(380, 60), off(120, 60)}),
         {480, 380}},
        {"other note numbers are passed over", cat({on(0, 60), off(100, 61), off(100, 60)}), {200}},
        {"velocity 0 ends a note", cat({on(0, 60), silentOn(240, 60)}), {240}},
        {"note-off at the same tick", cat({on(0, 60), off(0, 60), on(0, 60)}), {0, 0}},
        {"a note-off before the note-on's tick is passed over",
         cat({on(1000, 60), off(back500, 60), off(700, 60)}),
         {200}},
        {"repeated notes each take their own note-off",
         cat({on(0, 60), off(100, 60), on(20, 60), off(100, 60), on(0, 62), off(50, 62)}),
         {100, 100, 50}},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {cat({c.events, endOfTrack()})})), kRead) << c.name;
        EXPECT_EQ(noteLengths(song.events(1)), c.lengths) << c.name << ": " << song.events(1);
    }
}

TEST(SmfReader, FilesWithoutChannelMessages) {
    {
        StandaloneSong song;
        EXPECT_EQ(song.open(header(96)), kRead);
        EXPECT_EQ(song.tracks(), "[]");
        EXPECT_EQ(song.state().lastEventTick, 0);
    }
    {
        StandaloneSong song;
        EXPECT_EQ(song.open(file(96, {cat({trackName("Tempo"),
                                           {0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0},
                                           {0x60, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                                           endOfTrack()})})),
                  kRead);
        EXPECT_EQ(song.tracks(), "[[]]");  // the track opened for the chunk stays, without parts
        EXPECT_EQ(song.tempos(), "[[0, 100]]");
        EXPECT_EQ(song.timeSignatures(), "[[480, 3, 4]]");
        EXPECT_EQ(song.property(1, "name").asString(), "");
        EXPECT_EQ(Value::borrow(song.state().pendingTrackName).literal(), "\"Tempo\"");
    }
}

TEST(SmfReader, ResultCodesAndWhatStaysOfTheSong) {
    const Bytes complete = cat({{0x00, 0x91, 0x3C, 0x64, 0x60, 0x81, 0x3C, 0x00}, endOfTrack()});
    const Bytes twoChunks = file(96, {complete, complete});
    const Bytes cutInsideSecond(twoChunks.begin(), twoChunks.end() - 6);
    const Bytes afterChunkType = cat({file(96, {complete}), {'M', 'T', 'r', 'k'}});
    const std::string part = "[[0, 1, 1, 0], [[0, 145, 60, 100, 480], [480, 129, 60, 0, 0]]]";
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
        std::string tracks;
    };
    const std::vector<Case> cases = {
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'M', 'I', 'D', 'I'}, kNotMidi, "[]"},
        {"empty file", {}, kNotMidi, "[]"},
        {"header type only", {'M', 'T', 'h', 'd'}, kNotMidi, "[]"},
        {"cut inside the second chunk", cutInsideSecond, kNotMidi, "[[" + part + "], []]"},
        {"cut after a chunk type", afterChunkType, kNotMidi, "[[" + part + "], []]"},
        {"four bytes that are no chunk type stop reading",
         cat({file(96, {complete}), {'J', 'u', 'n', 0x01}, bigEndian32(1), {0}, chunk(complete)}),
         kRead, "[[" + part + "]]"},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(kSmallFile), kRead);
        EXPECT_EQ(song.open(c.bytes), c.result) << c.name;
        EXPECT_EQ(song.tracks(), c.tracks) << c.name;
        EXPECT_EQ(song.tempos(), "[]") << c.name;  // the earlier song is gone in every case
    }

    StandaloneSong song;
    ASSERT_EQ(song.open(kSmallFile), kRead);
    EXPECT_EQ(
        song.call(&timebase::qxOpenSMF, {Value::string(tempPath("no-such-file.mid"))}).asInt(),
        kMissing);
    EXPECT_EQ(song.tracks(), "[]");
    EXPECT_EQ(song.state().lastEventTick, 0);
    EXPECT_EQ(song.state().base.stream, nullptr);
}

// A chunk of a type the reader does not know (four printable characters) is passed over by its
// length as if it were absent: it adds no track or part, and the conductor's name, the "new
// track wanted" state and the time-signature gate stay as the chunks around it leave them.
TEST(SmfReader, ChunksOfUnknownTypesArePassedOver) {
    const Bytes note = cat({{0x00, 0x91, 0x3C, 0x64, 0x60, 0x81, 0x3C, 0x00}, endOfTrack()});
    const Bytes meter34 = {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08};
    const Bytes conductor = cat({trackName("Conductor"), meter34, endOfTrack()});
    // What would be a track of its own, were it read: another channel, a meter, a name.
    const Bytes lookalike = cat({trackName("Vendor"),
                                 {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
                                 {0x00, 0x95, 0x40, 0x64},
                                 endOfTrack()});
    auto typed = [](const char* type, const Bytes& body) {
        return cat({Bytes(type, type + 4), bigEndian32(static_cast<uint32_t>(body.size())), body});
    };
    const std::string part = "[[0, 1, 1, 0], [[0, 145, 60, 100, 480], [480, 129, 60, 0, 0]]]";
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
        std::string tracks;
        std::string meters;
        const char* firstName;
    };
    const std::vector<Case> cases = {
        {"a vendor chunk first", cat({header(96, 1, 2), typed("XFIH", lookalike), chunk(note)}),
         kRead, "[[" + part + "]]", "[]", ""},
        {"between the conductor and its track",
         cat({header(96, 1, 3), chunk(conductor), typed("Junk", lookalike), chunk(note)}), kRead,
         "[[" + part + "]]", "[[0, 3, 4]]", "Conductor"},
        {"the gate stays closed after the first meter",
         cat({header(96, 1, 3), chunk(cat({meter34, note})), typed("Junk", {}),
              chunk(cat({{0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}, note}))}),
         kRead, "[[" + part + "], [" + part + "]]", "[[0, 3, 4]]", ""},
        {"a second header is passed over too",
         cat({header(96, 1, 2), chunk(note), typed("MThd", {0, 0, 0, 1, 0, 96}), chunk(note)}),
         kRead, "[[" + part + "], [" + part + "]]", "[]", ""},
        {"a length of 2^31 or more is unsigned: past the end, reading ends",
         cat({header(96, 1, 2),
              chunk(note),
              {'J', 'u', 'n', 'k'},
              bigEndian32(0x80000000u),
              chunk(note)}),
         kRead, "[[" + part + "]]", "[]", ""},
        {"a type without its length ends reading",
         cat({header(96, 1, 2), chunk(note), {'J', 'u', 'n', 'k', 0, 0}}), kRead,
         "[[" + part + "]]", "[]", ""},
        {"lower-case mtrk is another type",
         cat({header(96, 1, 2), typed("mtrk", lookalike), chunk(note)}), kRead, "[[" + part + "]]",
         "[]", ""},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        EXPECT_EQ(song.open(c.bytes), c.result) << c.name;
        EXPECT_EQ(song.tracks(), c.tracks) << c.name;
        EXPECT_EQ(song.timeSignatures(), c.meters) << c.name;
        EXPECT_EQ(song.property(1, "name").asString(), c.firstName) << c.name;
        EXPECT_EQ(song.property(1, "channel").asInt(), 2) << c.name;
    }

    // The corpus file made that way loads whole.
    StandaloneSong corpus;
    EXPECT_EQ(corpus
                  .call(&timebase::qxOpenSMF, {Value::string(std::string(QUILL_SHARED_MIDI_DIR) +
                                                             "/unknown-chunk-before-mtrk.mid")})
                  .asInt(),
              kRead);
    EXPECT_GE(corpus.state().trackCount, 1);
    EXPECT_NE(corpus.tracks(), "[]");
}

// Channel 1 moves to channel 16 for scripts; where the host keeps it, it stays, and the program
// a chunk without its own takes from an earlier chunk is that of its own channel.
TEST(SmfReader, ChannelOneGoesToSixteenUnlessTheHostKeepsIt) {
    const Bytes one = {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64};      // channel 1, program 0
    const Bytes sixteen = {0x00, 0xCF, 0x28, 0x00, 0x9F, 0x40, 0x64};  // channel 16, program 40
    const Bytes oneAgain = {0x00, 0x90, 0x43, 0x64};                   // channel 1, no program
    struct Case {
        bool kept;
        const char* channels;  // of tracks 1, 2, 3
        const char* programs;
        const char* firstNote;  // the status of track 1's note
    } cases[] = {
        {false, "16 16 16", "0 40 40", "159"},
        {true, "1 16 1", "0 40 0", "144"},
    };
    for (const Case& c : cases) {
        {
            engine::EngineLockGuard lock;
            engine::ownFileReader().keepsChannelOne = c.kept;
        }
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {one, sixteen, oneAgain})), kRead);
        std::string channels;
        std::string programs;
        for (int32_t track = 1; track <= 3; ++track) {
            channels +=
                (track > 1 ? " " : "") + std::to_string(song.property(track, "channel").asInt());
            programs += (track > 1 ? " " : "") +
                        std::to_string(song.property(track, "programchange").asInt());
        }
        EXPECT_EQ(channels, c.channels) << c.kept;
        EXPECT_EQ(programs, c.programs) << c.kept;
        EXPECT_EQ(song.events(1), std::string("[[0, ") + c.firstNote + ", 60, 100, 0]]") << c.kept;
    }
    engine::EngineLockGuard lock;
    engine::ownFileReader().keepsChannelOne = false;
}

// Where the host reads a file as written, a chunk's messages keep their own channels and its
// program changes and bank selects stay events where they occur; the track's own program is its
// channel's last, and its volume the 100 a channel has until the file sets one. Scripts keep the
// song model: everything on the chunk's first channel, at volume 127.
TEST(SmfReader, AsWrittenMessagesKeepTheirChannelsAndProgramChangesStayEvents) {
    const Bytes chunkOfTwoChannels = {
        0x00, 0xB0, 0x00, 0x00,        // channel 1: bank 0
        0x00, 0xB0, 0x20, 0x02,        //            and 2
        0x00, 0xC0, 0x39,              //            program 57
        0x00, 0xC1, 0x18,              // channel 2: program 24
        0x00, 0x91, 0x3C, 0x64,        //            note 60 on
        0x00, 0x90, 0x3C, 0x50,        // channel 1: note 60 on
        0x83, 0x60, 0x81, 0x3C, 0x00,  // 480, channel 2: note 60 off
        0x00, 0xC1, 0x38,              //            program 56
        0x00, 0x91, 0x3E, 0x50,        //            note 62 on
        0x83, 0x60, 0x3E, 0x00,        // 960, running status: note 62 off
        0x00, 0x80, 0x3C, 0x00,        // channel 1: note 60 off
    };
    struct Case {
        const char* name;
        bool asWritten;
        bool channelOneKept;
        int32_t channel;
        int32_t program;
        int32_t volume;
        const char* events;
    } cases[] = {
        {"the song model", false, true, 1, 56, 127,
         "[[0, 144, 60, 100, 480], [0, 144, 60, 80, 480], [480, 128, 60, 0, 0], "
         "[480, 144, 62, 80, 480], [960, 128, 62, 0, 0], [960, 128, 60, 0, 0]]"},
        {"as written", true, true, 1, 57, 100,
         "[[0, 176, 0, 0, 0], [0, 176, 32, 2, 0], [0, 192, 57, 0], [0, 193, 24, 0], "
         "[0, 145, 60, 100, 480], [0, 144, 60, 80, 960], [480, 129, 60, 0, 0], [480, 193, 56, 0], "
         "[480, 145, 62, 80, 480], [960, 129, 62, 0, 0], [960, 128, 60, 0, 0]]"},
        {"as written, channel 1 on 16", true, false, 16, 57, 100,
         "[[0, 191, 0, 0, 0], [0, 191, 32, 2, 0], [0, 207, 57, 0], [0, 193, 24, 0], "
         "[0, 145, 60, 100, 480], [0, 159, 60, 80, 960], [480, 129, 60, 0, 0], [480, 193, 56, 0], "
         "[480, 145, 62, 80, 480], [960, 129, 62, 0, 0], [960, 143, 60, 0, 0]]"},
    };
    for (const Case& c : cases) {
        {
            engine::EngineLockGuard lock;
            engine::ownFileReader().keepsEventsAsWritten = c.asWritten;
            engine::ownFileReader().keepsChannelOne = c.channelOneKept;
        }
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {chunkOfTwoChannels})), kRead) << c.name;
        EXPECT_EQ(song.state().trackCount, 1) << c.name;
        EXPECT_EQ(song.property(1, "channel").asInt(), c.channel) << c.name;
        EXPECT_EQ(song.property(1, "programchange").asInt(), c.program) << c.name;
        EXPECT_EQ(song.property(1, "volume").asInt(), c.volume) << c.name;
        EXPECT_EQ(song.property(1, "msb").literal(), "0") << c.name;
        EXPECT_EQ(song.property(1, "lsb").literal(), "2") << c.name;
        EXPECT_EQ(song.events(1), c.events) << c.name;
    }
    engine::EngineLockGuard lock;
    engine::ownFileReader().keepsEventsAsWritten = false;
    engine::ownFileReader().keepsChannelOne = false;
}

TEST(SmfReader, RunningStatusCarriesAcrossMessagesMetaEventsAndChunks) {
    StandaloneSong song;
    const Bytes first = cat({{0x00, 0x92, 0x3C, 0x64, 0x00, 0x3C, 0x00},        // 3 + 2 bytes
                             {0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x3E, 0x64},   // across a meta
                             {0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x10, 0x3E, 0x00},  // and a sysex
                             {0x00, 0xF8}});                                    // a lone status
    const Bytes second = {0x00, 0x40, 0x64, 0x00, 0xC7, 0x09, 0x00, 0x0B};
    ASSERT_EQ(song.open(file(480, {first, second})), kRead);
    EXPECT_EQ(song.events(1),
              "[[0, 146, 60, 100, 0], [0, 130, 60, 0, 0], [0, 146, 62, 100, 16], "
              "[16, 130, 62, 0, 0]]");
    // The second chunk opens with running status: the first chunk's, so its channel too; the
    // program change sets the running status anew.
    EXPECT_EQ(song.property(2, "channel").asInt(), 3);
    EXPECT_EQ(song.events(2), "[[0, 146, 64, 100, 0]]");
    EXPECT_EQ(song.property(2, "programchange").asInt(), 11);

    // No channel message yet in this process's files: running status 0 cannot be read.
    engine::ownFileReader().runningStatus = 0;
    StandaloneSong fresh;
    EXPECT_EQ(fresh.open(file(480, {{0x00, 0x3C, 0x64}})), kNotMidi);
}

TEST(SmfReader, TempoMetaEventsBecomeBpm) {
    struct Case {
        Bytes data;
        int32_t bpm;
    };
    const std::vector<Case> cases = {
        {{0x07, 0xA1, 0x20}, 120},              // 500000 us per quarter
        {{0x09, 0x27, 0xC0}, 100},              // 600000
        {{0x07, 0x27, 0x0E}, 128},              // 468750
        {{0x01, 0x00, 0x07, 0xA1, 0x20}, 120},  // only the last four bytes count
        {{}, 60000000},                         // 0 counts as 1
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0},          // slower than 1 bpm
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        const Bytes meta = cat({{0x60, 0xFF, 0x51},
                                vlq(static_cast<uint32_t>(c.data.size())),
                                c.data,
                                {0x00, 0x91, 0x3C, 0x64}});
        ASSERT_EQ(song.open(file(96, {meta})), kRead);
        EXPECT_EQ(song.tempos(), "[[480, " + std::to_string(c.bpm) + "]]");
        EXPECT_EQ(song.events(1), "[[480, 145, 60, 100, 0]]");  // the next event read right
    }
}

// In SMPTE time the ticks are real time: tempo events are read past and store nothing, so the
// song plays at the default tempo its ticks were converted at. Time signatures stay.
TEST(SmfReader, SmpteFilesKeepNoTempoEntries) {
    const Bytes tempo60 = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};  // 1000000 us per quarter
    const Bytes threeFour = {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08};
    struct Case {
        const char* name;
        uint16_t division;
        Bytes events;  // after the tempo and the time signature
        const char* tempos;
        const char* stored;
        int32_t lastMs;  // of the last event, by the song's tempo map
    };
    const std::vector<Case> cases = {
        {"25 fps x 40, a note at 1 s", 0xE728, cat({vlq(1000), {0x91, 0x3C, 0x64}}), "[]",
         "[[960, 145, 60, 100, 0]]", 1000},
        {"24 fps x 4, a note at 2 s", 0xE804, cat({vlq(192), {0x91, 0x3C, 0x64}}), "[]",
         "[[1920, 145, 60, 100, 0]]", 2000},
        {"30 fps x 80, a second tempo event later", 0xE250,
         cat({vlq(2400), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, vlq(2400), {0x91, 0x3C, 0x64}}),
         "[]", "[[1920, 145, 60, 100, 0]]", 2000},
        // Ticks per quarter note: the tempo events are the file's time, as before.
        {"96 per quarter, a note one quarter in", 96, cat({vlq(96), {0x91, 0x3C, 0x64}}),
         "[[0, 60]]", "[[480, 145, 60, 100, 0]]", 1000},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(c.division, {cat({tempo60, threeFour, c.events})})), kRead)
            << c.name;
        EXPECT_EQ(song.tempos(), c.tempos) << c.name;
        EXPECT_EQ(song.timeSignatures(), "[[0, 3, 4]]") << c.name;
        EXPECT_EQ(song.events(1), c.stored) << c.name;
        timebase::rebuildTempoMap(song.state());
        EXPECT_EQ(timebase::lockedTicksToMs(song.state().lastEventTick), c.lastMs) << c.name;
    }
    engine::EngineLockGuard lock;
    timebase::clearTempoMap();
}

void readAsWritten(bool asWritten) {
    engine::EngineLockGuard lock;
    engine::ownFileReader().keepsEventsAsWritten = asWritten;
}

Bytes tempoEvent(uint32_t delta, uint32_t microseconds) {
    return cat({vlq(delta),
                {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
                 static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)}});
}

// Read as written, each tempo entry keeps the file's microseconds per quarter beside its whole
// bpm, and the map plays that exact length. The file: 500001 us from 0, 558140 (107.5 bpm) from
// 1920, 461538 (130.0001 bpm) from 3840, a note at 5760; 480 ticks per quarter, so no rescaling.
// By hand, exactly: 1920 at 2000.004 ms, 2880 at 3116.284, 3840 at 4232.564, 5760 at 6078.716;
// the song model's 120, 107 and 130 bpm put 2880 at 3121.495, 3840 at 4242.991, 5760 at 6089.1.
TEST(SmfReader, AsWrittenTemposKeepTheirExactLength) {
    const Bytes events = cat({tempoEvent(0, 500001),
                              tempoEvent(1920, 558140),
                              tempoEvent(1920, 461538),
                              vlq(1920),
                              {0x91, 0x3C, 0x64}});
    struct Case {
        const char* name;
        bool asWritten;
        const char* tempos;
        std::vector<std::pair<int32_t, int32_t>> tickAndMs;
    } cases[] = {
        {"as written",
         true,
         "[[0, 120, 500001], [1920, 107, 558140], [3840, 130, 461538]]",
         {{960, 1000}, {1920, 2000}, {2880, 3116}, {3840, 4233}, {5760, 6079}}},
        {"the song model",
         false,
         "[[0, 120], [1920, 107], [3840, 130]]",
         {{960, 1000}, {1920, 2000}, {2880, 3121}, {3840, 4243}, {5760, 6089}}},
    };
    for (const Case& c : cases) {
        readAsWritten(c.asWritten);
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {events})), kRead) << c.name;
        EXPECT_EQ(song.tempos(), c.tempos) << c.name;
        timebase::rebuildTempoMap(song.state());
        for (const auto& [tick, ms] : c.tickAndMs) {
            EXPECT_EQ(timebase::lockedTicksToMs(tick), ms) << c.name << ", tick " << tick;
            EXPECT_EQ(timebase::lockedMsToTicks(ms), tick) << c.name << ", " << ms << " ms";
        }
    }
    // A script's list is played at its whole bpm whatever its entries hold beside them; so is a
    // list read as written once the host no longer reads files so.
    StandaloneSong song;
    song.call(&timebase::qxSetTempo, {lingo("[[0, 120, 500001], [1920, 107, 558140]]")});
    for (const bool asWritten : {false, true}) {
        readAsWritten(asWritten);
        timebase::rebuildTempoMap(song.state());
        EXPECT_EQ(timebase::lockedTicksToMs(2880), asWritten ? 3116 : 3121) << asWritten;
    }
    readAsWritten(false);
    engine::EngineLockGuard lock;
    timebase::clearTempoMap();
}

// Many fractional tempos, as a piece with a ritardando in every bar has them: read as written,
// the last note comes where the exact sum of the quarters puts it, to the millisecond; the whole
// bpm of the song model drift from it.
TEST(SmfReader, ManyExactTemposDoNotDrift) {
    Bytes events;
    double exactMs = 0;
    constexpr int kQuarters = 733;
    for (int i = 0; i < kQuarters; ++i) {
        const uint32_t us = 450000 + static_cast<uint32_t>(i) * 7919 % 100000;
        events = cat({events, tempoEvent(i == 0 ? 0 : 480, us)});
        exactMs += us / 1000.0;
    }
    events = cat({events, vlq(480), {0x91, 0x3C, 0x64}});
    const int32_t last = kQuarters * 480;
    int32_t asWrittenMs = 0;
    int32_t modelMs = 0;
    for (const bool asWritten : {true, false}) {
        readAsWritten(asWritten);
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {events})), kRead);
        ASSERT_EQ(song.state().lastEventTick, last);
        timebase::rebuildTempoMap(song.state());
        (asWritten ? asWrittenMs : modelMs) = timebase::lockedTicksToMs(last);
    }
    readAsWritten(false);
    EXPECT_NEAR(asWrittenMs, exactMs, 1.0);
    EXPECT_GT(std::abs(modelMs - exactMs), 10.0) << modelMs << " against " << exactMs;
    engine::EngineLockGuard lock;
    timebase::clearTempoMap();
}

TEST(SmfReader, TimeSignaturesComeFromTheFirstChunkThatHasOne) {
    const Bytes sixEight = {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08};
    const Bytes threeFour = {0x8F, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08};  // at 1920
    const Bytes twoFour = {0x00, 0xFF, 0x58, 0x04, 0x02, 0x02, 0x18, 0x08};
    const Bytes note = {0x00, 0x91, 0x3C, 0x64};
    {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {cat({sixEight, threeFour}), cat({twoFour, note})})), kRead);
        EXPECT_EQ(song.timeSignatures(), "[[0, 6, 8], [1920, 3, 4]]");
    }
    {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {note, cat({twoFour, note}), cat({sixEight, note})})), kRead);
        EXPECT_EQ(song.timeSignatures(), "[[0, 2, 4]]");
    }
    {
        // A field of one byte still gives two, then moves back so the next event is read.
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {{0x00, 0xFF, 0x58, 0x01, 0x05, 0x00, 0x91, 0x3C, 0x64}})),
                  kRead);
        EXPECT_EQ(song.timeSignatures(), "[[0, 5, 1]]");
        EXPECT_EQ(song.events(1), "[[0, 145, 60, 100, 0]]");
    }
}

TEST(SmfReader, BankSelectsGoWithTheNextProgramChange) {
    {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {{0x00, 0xB1, 0x00, 0x01, 0x00, 0xB1, 0x20, 0x02, 0x00, 0xC1,
                                        0x05, 0x00, 0x91, 0x3C, 0x64}})),
                  kRead);
        EXPECT_EQ(song.properties(),
                  "[[#channel: 2, #volume: 127, #mute: 0, #programchange: 5, #name: \"\", "
                  "#msb: 1, #lsb: 2]]");
        EXPECT_EQ(song.events(1), "[[0, 145, 60, 100, 0]]");
    }
    struct Case {
        const char* name;
        Bytes first;
        Bytes second;
        const char* msb;
    };
    const std::vector<Case> cases = {
        {"no bank selects", {0x00, 0xC1, 0x07}, {0x00, 0xC2, 0x08}, "VOID"},
        {"only the MSB", {0x00, 0xB1, 0x00, 0x01}, {0x00, 0xC1, 0x08}, "VOID"},
        {"kept across chunks of one load",
         {0x00, 0xB1, 0x00, 0x03, 0x00, 0xB1, 0x20, 0x04},
         {0x00, 0xC1, 0x08},
         "3"},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {c.first, c.second})), kRead) << c.name;
        const int32_t last = song.state().trackCount;
        EXPECT_EQ(song.property(last, "programchange").asInt(), 8) << c.name;
        EXPECT_EQ(song.property(last, "msb").literal(), c.msb) << c.name;
    }
}

// A chunk without a program change of its own, on a channel an earlier chunk gave a program,
// keeps that program: its track does not set the channel back to program 0 when the song starts.
TEST(SmfReader, AChunkWithoutAProgramTakesTheProgramItsChannelHas) {
    const Bytes violins = {0x00, 0xC1, 0x28, 0x00, 0x91, 0x3C, 0x64};
    const Bytes moreViolins = {0x00, 0x91, 0x3E, 0x64};
    const Bytes flute = {0x00, 0xC2, 0x49, 0x00, 0x92, 0x40, 0x64};
    const Bytes plain = {0x00, 0x93, 0x40, 0x64};
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        const char* programs;  // each track's, in order
    };
    const std::vector<Case> cases = {
        {"continuation takes the channel's program", {violins, moreViolins}, "40 40"},
        {"another channel between", {violins, flute, moreViolins}, "40 73 40"},
        {"a channel no chunk gave a program", {violins, plain}, "40 0"},
        {"a program of its own wins",
         {violins, {0x00, 0xC1, 0x05, 0x00, 0x91, 0x3E, 0x64}},
         "40 5"},
        {"the last program of the channel",
         {violins, {0x00, 0xC1, 0x05, 0x00, 0x91, 0x3E, 0x64}, moreViolins},
         "40 5 5"},
        {"a program given later in the chunk before",
         {moreViolins, violins, moreViolins},
         "0 40 40"},
        {"a chunk before the program", {moreViolins, violins}, "0 40"},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, c.chunks)), kRead) << c.name;
        std::string programs;
        for (int32_t n = 1; n <= song.state().trackCount; ++n)
            programs +=
                (n > 1 ? " " : "") + std::to_string(song.property(n, "programchange").asInt());
        EXPECT_EQ(programs, c.programs) << c.name;
    }
    // Each load starts with no program on any channel.
    StandaloneSong song;
    ASSERT_EQ(song.open(file(480, {violins})), kRead);
    ASSERT_EQ(song.open(file(480, {moreViolins})), kRead);
    EXPECT_EQ(song.property(1, "programchange").asInt(), 0);
}

TEST(SmfReader, ControllerFilterDropsItsGroups) {
    const std::vector<std::vector<int32_t>> groups = {
        {1, 33},  {2, 34},  {4, 36}, {5, 37}, {6, 38}, {7, 39}, {8, 40}, {10, 42}, {11, 43},
        {12, 44}, {13, 45}, {64},    {65},    {66},    {67},    {68},    {69}};
    Bytes events;
    for (uint8_t controller = 1; controller < 128; ++controller) {
        if (controller != 32) events = cat({events, {0x00, 0xB1, controller, 0x40}});
    }
    const uint32_t saved = engine::instance().reader.controllerFilterMask;
    for (size_t bit = 0; bit < groups.size(); ++bit) {
        engine::ownFileReader().controllerFilterMask = 1u << bit;
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {events})), kRead);
        const Value stored = lingo(song.events(1));
        std::vector<int32_t> dropped;
        int32_t next = 1;
        for (int32_t controller = 1; controller < 128; ++controller) {
            if (controller == 32) continue;
            if (next <= stored.count() && stored.at(next).at(3).asInt() == controller) {
                ++next;
            } else {
                dropped.push_back(controller);
            }
        }
        EXPECT_EQ(dropped, groups[bit]) << "bit " << bit;
        EXPECT_EQ(timebase::controllerFilterBit(groups[bit].front()), static_cast<int32_t>(bit));
    }
    engine::ownFileReader().controllerFilterMask = saved;
}

TEST(SmfReader, TrackNames) {
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += static_cast<char>('a' + i % 26);
    const Bytes note = {0x00, 0x91, 0x3C, 0x64};
    struct Case {
        const char* name;
        Bytes events;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"300 bytes: the first 255 count, all 300 are consumed",
         cat({note, trackName(longName), note}), longName.substr(0, 255)},
        {"a waiting 300-byte name", cat({trackName(longName), note, note}),
         longName.substr(0, 255)},
        {"the name ends at a zero byte", cat({note, trackName(std::string("Bass\0xyz", 8)), note}),
         "Bass"},
        {"empty name", cat({note, trackName(""), note}), ""},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        ASSERT_EQ(song.open(file(480, {c.events})), kRead) << c.name;
        EXPECT_EQ(song.property(1, "name").asString(), c.expected) << c.name;
        EXPECT_EQ(song.events(1), "[[0, 145, 60, 100, 0], [0, 145, 60, 100, 0]]") << c.name;
    }
}

TEST(SmfReader, HostileLengthsEndTheLoadWithoutHanging) {
    const Bytes note = {0x00, 0x91, 0x3C, 0x64};
    const Bytes huge = {0x8F, 0xFF, 0xFF, 0xFF, 0x7F};  // 0xFFFFFFFF in five bytes
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"meta length 2^32 - 1", file(480, {cat({note, {0x00, 0xFF, 0x01}, huge, note})}), kRead},
        {"sysex length 2^32 - 1", file(480, {cat({note, {0x00, 0xF0}, huge, note})}), kRead},
        {"tempo length 2^32 - 1", file(480, {cat({note, {0x00, 0xFF, 0x51}, huge, note})}),
         kNotMidi},
        {"name length 2^32 - 1", file(480, {cat({note, {0x00, 0xFF, 0x03}, huge, note})}),
         kNotMidi},
        {"chunk length 2^31 counts as negative",
         cat({header(480), {'M', 'T', 'r', 'k'}, bigEndian32(0x80000000u), note}), kRead},
        {"chunk length beyond the file",
         cat({header(480), {'M', 'T', 'r', 'k'}, bigEndian32(0x0100003Bu), note}), kNotMidi},
        {"endless delta time",
         cat({header(480), {'M', 'T', 'r', 'k'}, bigEndian32(40), Bytes(40, 0xFF)}),
         kRead},  // the delta eats the chunk
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        EXPECT_EQ(song.open(c.bytes), c.result) << c.name;
        EXPECT_EQ(song.state().base.stream, nullptr) << c.name;
    }
}

}  // namespace

namespace {

// Memory that runs out at any point of a load fails it: the file is never reported read while
// the song lacks some of its events.
TEST(SmfReader, ALoadThatCannotStoreAnEventFails) {
    Bytes notes;
    for (uint8_t key = 60; key < 70; ++key)
        notes = cat({notes, {0x00, 0x90, key, 0x64, 0x60, 0x80, key, 0x00}});
    const Bytes bytes = file(96, {cat({notes, endOfTrack()})});
    StandaloneSong whole;
    ASSERT_EQ(whole.open(bytes), kRead);
    const std::string events = whole.events(1);
    bool failedOnce = false;
    for (int32_t stores = 0; stores < 400; ++stores) {
        StandaloneSong song;
        moa::ListService* lists = song.instance().lists;
        testing_support::ListsRunningOut runningOut(lists, stores);
        song.instance().lists = &runningOut;
        const int32_t result = song.open(bytes);
        song.instance().lists = lists;
        if (result == kRead) {
            EXPECT_EQ(song.events(1), events) << "read after " << stores << " stores";
        } else {
            EXPECT_EQ(result, moa::kErrNoMemory) << stores;
            failedOnce = true;
        }
    }
    EXPECT_TRUE(failedOnce);
}

}  // namespace
