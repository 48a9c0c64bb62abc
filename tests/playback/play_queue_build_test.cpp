// What qxPlay builds: the play queue, the transport values, the metronome list and the channel
// set-up. Each case holds EngineLock around qxPlay, so the player task cannot take the queue
// before the test has looked at it, and drops the queue again before it lets go.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/playback/transport_fixture.h"

namespace transport_test {
namespace {

struct Transport {
    int32_t playState = 0;
    int32_t startTick = 0;
    bool loopActive = false;
    int32_t loopEndTick = 0;
    int32_t loopEntryOffset = 0;
    int32_t prerollMs = 0;
    uint32_t mutedTrackMask = 0;
};

struct Built {
    std::vector<Node> queue;
    std::vector<Node> metronome;
    Transport engine;
};

Built playAndLook(const std::vector<Value>& args) {
    engine::EngineLockGuard lock;
    clearReceived();
    const host::CallResult result = call("qxPlay", args);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.result.literal(), "0");
    Built built;
    built.queue = nodesOf(playback::playQueue());
    built.metronome = nodesOf(playback::metronomeList());
    const engine::Engine& e = engine::instance();
    built.engine.playState = e.transport.playState;
    built.engine.startTick = e.transport.startTick;
    built.engine.loopActive = e.transport.loopActive;
    built.engine.loopEndTick = e.transport.loopEndTick;
    built.engine.loopEntryOffset = e.transport.loopEntryOffset;
    built.engine.prerollMs = e.transport.prerollMs;
    built.engine.mutedTrackMask = e.transport.mutedTrackMask;
    // Nothing of it is played.
    playback::playQueue().clear();
    engine::ownTransport().playState = engine::kIdle;
    return built;
}

// Events at ticks 0, 240, 3839, 3840 and 4000 on track 1.
Value fiveEventSong() {
    Value song = newSong(1);
    addPart(song, 1, "[0, 1, 1, 0]",
            "[[0, 144, 50, 100, 0], [240, 144, 51, 100, 0], [3839, 144, 52, 100, 0], "
            "[3840, 144, 53, 100, 0], [4000, 176, 7, 90, 0]]");
    return song;
}

TEST(PlayQueueBuild, WithOnlyTheSongTheFirstEventPlaysAtOnce) {
    Value song = newSong(1);
    addPart(song, 1, "[0, 1, 1, 0]", "[[240, 144, 60, 100, 0], [720, 128, 60, 0, 0]]");
    const Built built = playAndLook({song});
    EXPECT_EQ(built.queue, (std::vector<Node>{{0, 144, 60, 100, 1}, {480, 128, 60, 0, 1}}));
    EXPECT_EQ(built.engine.playState, engine::kStarting);
    EXPECT_EQ(built.engine.startTick, 0);
    EXPECT_EQ(engine::instance().transport.playShift, 240);  // the song tick of queue time 0
    // The clicks count from the start too: the first one sounds with the first event.
    ASSERT_EQ(built.metronome.size(), 240u);
    EXPECT_EQ(built.metronome[0], (Node{0, 0x99, 60, 100, 0}));
    EXPECT_EQ(built.metronome[1], (Node{480, 0x89, 60, 0, 0}));
    EXPECT_EQ(built.metronome[2], (Node{480, 0x99, 60, 100, 0}));
}

TEST(PlayQueueBuild, StartPositionAndPreRoll) {
    struct Case {
        std::vector<Value> extra;
        int32_t startTick;
        int32_t prerollMs;
        int32_t firstTime;
        int32_t firstNote;
    };
    const std::vector<Case> cases = {
        {{lingo("[2, 1, 1, 0]")}, 3840, 0, 0, 53},
        {{lingo("[2, 1, 1, 0]"), lingo("[1, 1, 1, 0]"), Value::integer(1)}, 1920, 2000, 1919, 52},
        {{lingo("[2, 1, 1, 0]"), lingo("[1, 1, 1, 0]"), Value::integer(0)}, 3840, 0, 0, 53},
        {{lingo("[2, 1, 1, 0]"), lingo("[1, 1, 1, 0]")}, 3840, 0, 0, 53},
        // A pre-roll longer than the start begins at tick 0, and lasts as long as that is.
        {{lingo("[0, 2, 1, 0]"), lingo("[1, 1, 1, 0]"), Value::integer(1)}, 0, 500, 0, 50},
    };
    Value song = fiveEventSong();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<Value> args{song};
        args.insert(args.end(), cases[i].extra.begin(), cases[i].extra.end());
        const Built built = playAndLook(args);
        EXPECT_EQ(built.engine.startTick, cases[i].startTick) << i;
        EXPECT_EQ(built.engine.prerollMs, cases[i].prerollMs) << i;
        ASSERT_FALSE(built.queue.empty()) << i;
        EXPECT_EQ(built.queue[0][0], cases[i].firstTime) << i;
        EXPECT_EQ(built.queue[0][2], cases[i].firstNote) << i;
        EXPECT_EQ(built.queue.back()[0], 4000 - cases[i].startTick) << i;
        EXPECT_FALSE(built.engine.loopActive) << i;
    }
    // A bar of pre-roll before 4800 across a change to 60 bpm at 3840: from 2880 (map ms 3000)
    // to 4800 (ms 6000).
    call("qxSetTempo", {song, lingo("[[0, 120], [3840, 60]]")});
    const Built across =
        playAndLook({song, lingo("[2, 3, 1, 0]"), lingo("[1, 1, 1, 0]"), Value::integer(1)});
    EXPECT_EQ(across.engine.startTick, 2880);
    EXPECT_EQ(across.engine.prerollMs, 3000);
}

TEST(PlayQueueBuild, LoopRangeWithTheMarkerAndTheNoteOnTheRightLocator) {
    Value song = newSong(2);
    addPart(song, 1, "[0, 1, 1, 0]",
            "[[0, 145, 40, 100, 0], [1920, 145, 41, 100, 0], [3000, 145, 42, 100, 0], "
            "[5760, 145, 43, 100, 0], [5760, 177, 7, 80, 0], [6000, 145, 44, 100, 0]]");
    addPart(song, 2, "[1, 1, 1, 0]", "[[0, 146, 45, 100, 0]]");
    call("qxSetLocatorL", {song, lingo("[1, 1, 1, 0]")});
    call("qxSetLocatorR", {song, lingo("[3, 1, 1, 0]")});
    call("qxSetLoopState", {song, Value::integer(-1)});
    const Built built = playAndLook({song, lingo("[0, 1, 1, 0]")});
    EXPECT_TRUE(built.engine.loopActive);
    EXPECT_EQ(built.engine.startTick, 1920);
    EXPECT_EQ(built.engine.loopEndTick, 5760);
    EXPECT_EQ(built.engine.loopEntryOffset, -1920);
    const std::vector<Node> expected = {
        {0, 145, 41, 100, 1},
        {0, 146, 45, 100, 2},
        {1080, 145, 42, 100, 1},
        {3840, 145, 43, 1, 1},
        {3840, 177, 7, 80, 1},
        {3840, 0x91, 1, 1, 1},  // the loop-end marker, on the first node's channel, last
    };
    EXPECT_EQ(built.queue, expected);
    EXPECT_EQ(built.metronome.front()[0], 0);  // the clicks count from the left locator

    // Started inside the loop; a start at or beyond the right locator enters at the left one.
    EXPECT_EQ(playAndLook({song, lingo("[2, 1, 1, 0]")}).engine.loopEntryOffset, 1920);
    EXPECT_EQ(playAndLook({song, lingo("[4, 1, 1, 0]")}).engine.loopEntryOffset, 0);
}

// Read as written, a start inside the song begins with what the messages before it set on the
// channels, at time 0 before everything else and in the file's order: of each channel's program,
// pitch bend and controller the last, every message of a parameter number, no note. In the song
// model, and from tick 0, nothing before the start is queued.
TEST(PlayQueueBuild, AStartInsideASongReadAsWrittenBeginsWithTheChannelsSetBeforeIt) {
    Value song = newSong(2);
    addPart(song, 1, "[0, 1, 1, 0]",
            "[[0, 193, 10, 0], [0, 177, 7, 90, 0], [100, 177, 7, 80, 0], [200, 177, 101, 0, 0], "
            "[200, 177, 100, 0, 0], [200, 177, 6, 12, 0], [300, 225, 0, 80, 0], "
            "[400, 145, 60, 100, 0], [500, 129, 60, 0, 0], [1000, 193, 20, 0], "
            "[3840, 145, 62, 100, 0]]");
    addPart(song, 2, "[0, 1, 1, 0]", "[[50, 194, 30, 0], [3840, 194, 31, 0]]");
    const std::vector<Node> fromTheStart = {{0, 145, 62, 100, 1}, {0, 194, 31, 0, 2}};
    std::vector<Node> chased = {{0, 194, 30, 0, 2},  {0, 177, 7, 80, 1}, {0, 177, 101, 0, 1},
                                {0, 177, 100, 0, 1}, {0, 177, 6, 12, 1}, {0, 225, 0, 80, 1},
                                {0, 193, 20, 0, 1}};
    chased.insert(chased.end(), fromTheStart.begin(), fromTheStart.end());
    struct Case {
        const char* name;
        bool asWritten;
        const char* start;
        size_t length;            // of the queue
        std::vector<Node> first;  // its first nodes
    };
    const std::vector<Case> cases = {
        {"the song model", false, "[2, 1, 1, 0]", 2, fromTheStart},
        {"as written", true, "[2, 1, 1, 0]", 9, chased},
        {"as written from tick 0", true, "[0, 1, 1, 0]", 13, {{0, 193, 10, 0, 1}}},
    };
    for (const Case& c : cases) {
        {
            engine::EngineLockGuard lock;
            engine::ownFileReader().keepsEventsAsWritten = c.asWritten;
        }
        const Built built = playAndLook({song, lingo(c.start)});
        ASSERT_EQ(built.queue.size(), c.length) << c.name;
        EXPECT_EQ(std::vector<Node>(built.queue.begin(), built.queue.begin() + c.first.size()),
                  c.first)
            << c.name;
    }
    engine::EngineLockGuard lock;
    engine::ownFileReader().keepsEventsAsWritten = false;
}

TEST(PlayQueueBuild, ALoopWithoutLengthPlaysWithoutLooping) {
    for (const char* right : {"[]", "[1, 1, 1, 0]", "[0, 3, 1, 0]"}) {
        Value song = fiveEventSong();
        call("qxSetLocatorL", {song, lingo("[1, 1, 1, 0]")});
        call("qxSetLocatorR", {song, lingo(right)});
        call("qxSetLoopState", {song, Value::integer(2)});
        const Built built = playAndLook({song, lingo("[0, 1, 1, 0]")});
        EXPECT_FALSE(built.engine.loopActive) << right;
        EXPECT_EQ(built.engine.startTick, 0) << right;
        EXPECT_EQ(built.engine.loopEndTick, 0) << right;
        EXPECT_EQ(built.queue.size(), 5u) << right;  // everything, no marker
    }
}

TEST(PlayQueueBuild, EqualTimesGoInTrackOrderThenPartOrder) {
    Value song = newSong(3);
    addPart(song, 3, "[0, 1, 1, 0]", "[[480, 146, 3, 100, 0]]");
    addPart(song, 2, "[0, 2, 1, 0]", "[[0, 145, 2, 100, 0]]");
    addPart(song, 1, "[0, 1, 1, 0]", "[[480, 144, 1, 100, 0], [960, 144, 9, 100, 0]]");
    addPart(song, 1, "[0, 1, 1, 0]", "[[0, 144, 0, 100, 0], [480, 144, 4, 100, 0]]");
    const Built built = playAndLook({song, lingo("[0, 1, 1, 0]")});
    std::vector<int32_t> notes;
    for (const Node& n : built.queue)
        notes.push_back(n[2]);
    EXPECT_EQ(notes, (std::vector<int32_t>{0, 1, 4, 2, 3, 9}));
}

// The order holds whatever the span of times: a few hundred ticks, hundreds of thousands, or most
// of the 32-bit range.
TEST(PlayQueueBuild, EqualTimesKeepReadingOrderOverAnySpanOfTimes) {
    for (const int64_t x : {480LL, 70701LL, 540016640LL}) {
        SCOPED_TRACE(x);
        const auto event = [](int64_t time, int32_t status, int32_t note) {
            return "[" + std::to_string(time) + ", " + std::to_string(status) + ", " +
                   std::to_string(note) + ", 100, 0]";
        };
        Value song = newSong(3);
        addPart(song, 3, "[0, 1, 1, 0]",
                ("[" + event(x - 1, 146, 6) + ", " + event(x, 146, 3) + "]").c_str());
        addPart(song, 2, "[0, 1, 1, 0]",
                ("[" + event(x, 145, 2) + ", " + event(x + 1, 145, 5) + "]").c_str());
        addPart(song, 1, "[0, 1, 1, 0]",
                ("[" + event(x, 144, 1) + ", " + event(2 * x, 144, 9) + "]").c_str());
        addPart(song, 1, "[0, 1, 1, 0]",
                ("[" + event(0, 144, 0) + ", " + event(x, 144, 4) + "]").c_str());
        const Built built = playAndLook({song, lingo("[0, 1, 1, 0]")});
        std::vector<int32_t> notes;
        std::vector<int64_t> times;
        for (const Node& n : built.queue) {
            notes.push_back(n[2]);
            times.push_back(n[0]);
        }
        EXPECT_EQ(notes, (std::vector<int32_t>{0, 6, 1, 4, 2, 3, 5, 9}));
        EXPECT_EQ(times, (std::vector<int64_t>{0, x - 1, x, x, x, x, x + 1, 2 * x}));
    }
}

TEST(PlayQueueBuild, MutedTracksAreQueuedAndMaskedUpToTrack32) {
    Value song = newSong(34);
    for (int32_t track : {1, 3, 32, 33, 34}) {
        addPart(song, track, "[0, 1, 1, 0]", "[[0, 144, 60, 100, 0]]");
        call("qxSetTrackMute", {song, Value::integer(track), Value::integer(1)});
    }
    const Built built = playAndLook({song, lingo("[0, 1, 1, 0]")});
    EXPECT_EQ(built.engine.mutedTrackMask, 0x80000005u);
    EXPECT_EQ(built.queue.size(), 5u);
}

TEST(PlayQueueBuild, ChannelSetupForEveryTrackMutedOnesIncluded) {
    Value song = newSong(2);
    call("qxSetTrackVolume", {song, Value::integer(1), Value::integer(90)});
    call("qxSetTrackInstrument", {song, Value::integer(2), Value::integer(5)});
    call("qxSetTrackMute", {song, Value::integer(2), Value::integer(1)});
    playAndLook({song});
    std::vector<std::vector<uint8_t>> got;
    for (const Message& m : received())
        got.push_back(m.bytes);
    // New tracks have no bank properties, so no bank select.
    const std::vector<std::vector<uint8_t>> expected = {
        {0xC0, 0}, {0xB0, 7, 90}, {0xC1, 5}, {0xB1, 7, 127}};
    EXPECT_EQ(got, expected);
}

// A format 0 file: bank 5/3 and program 16 on channel 3, one note.
std::string writeBankFile() {
    const std::vector<uint8_t> track = {0x00, 0xB2, 0x00, 0x05, 0x00, 0xB2, 0x20, 0x03,
                                        0x00, 0xC2, 0x10, 0x00, 0x92, 0x3C, 0x64, 0x60,
                                        0x82, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> file = {
        'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
        1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    const std::string path = ::testing::TempDir() + "bank-select.mid";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return path;
}

TEST(PlayQueueBuild, BankSelectOnlyWithBothBankProperties) {
    Value song = newSong(1);
    call("qxOpenSMF", {song, Value::string(writeBankFile())});
    playAndLook({song});
    std::vector<std::vector<uint8_t>> setup;
    for (const Message& m : received()) {
        if ((m.status() & 0xF0) == 0xB0 || (m.status() & 0xF0) == 0xC0) setup.push_back(m.bytes);
    }
    ASSERT_GE(setup.size(), 4u);
    EXPECT_EQ(setup[0], (std::vector<uint8_t>{0xB2, 0, 5}));
    EXPECT_EQ(setup[1], (std::vector<uint8_t>{0xB2, 32, 3}));
    EXPECT_EQ(setup[2], (std::vector<uint8_t>{0xC2, 16}));  // a program change has two bytes
    EXPECT_EQ(setup[3][1], 7);
}

TEST(PlayQueueBuild, APlayWhilePlayingCutsTheOldPlaybackOff) {
    Value first = fiveEventSong();
    Value second = newSong(1);
    addPart(second, 1, "[0, 1, 1, 0]", "[[0, 144, 70, 100, 0]]");
    call("qxPlay", {first, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return playState() == engine::kPlaying; }));
    const Built built = playAndLook({second});
    EXPECT_EQ(built.queue, (std::vector<Node>{{0, 144, 70, 100, 1}}));
    EXPECT_GE(countMessages(0xB0, 123), 1);  // the old output silenced first
}

}  // namespace
}  // namespace transport_test
