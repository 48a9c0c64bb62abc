// Track methods: creation and its channel rule, the getters and setters with good and bad
// arguments, deletion with renumbering, merging, clearing and the copies handed to Lingo.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/song/song_fixture.h"

namespace {

using namespace song_test;

Value integer(int32_t n) {
    return Value::integer(n);
}

// Track numbers that no 3-track song accepts: out of range, or not integers at all.
std::vector<Value> badTrackNumbers() {
    return {integer(0),
            integer(4),
            integer(-1),
            Value::floating(0.5),
            Value::floating(4.0),
            Value::floating(std::numeric_limits<double>::quiet_NaN()),
            Value::floating(std::numeric_limits<double>::infinity()),
            lingo("\"1\""),
            lingo("[1]"),
            lingo("#one"),
            Value()};
}

TEST(TrackMethods, CreateTrackRepeatsTheChannelsEvery16Tracks) {
    Value song = newSong(16);
    for (int32_t expected = 17; expected <= 33; ++expected) {
        host::CallResult made = call("qxCreateTrack", {song});
        EXPECT_EQ(made.code, 0);
        EXPECT_EQ(made.result.literal(), std::to_string(expected));
    }
    EXPECT_EQ(call("qxGetTrackCount", {song}).result.literal(), "33");
    struct Case {
        int32_t track;
        int32_t channel;
    };
    for (const Case& c :
         {Case{1, 1}, Case{16, 16}, Case{17, 1}, Case{18, 2}, Case{32, 16}, Case{33, 1}}) {
        EXPECT_EQ(call("qxGetTrackChannel", {song, integer(c.track)}).result.asInt(), c.channel)
            << "track " << c.track;
    }
    EXPECT_EQ(call("qxGetTrackName", {song, integer(17)}).result.literal(), "\"\"");
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(17)}).result.literal(), "0");
    EXPECT_EQ(track(song, 17), "[]");

    Value empty = newSong(0);
    EXPECT_EQ(call("qxCreateTrack", {empty}).result.literal(), "1");
    EXPECT_EQ(call("qxGetTrackChannel", {empty, integer(1)}).result.literal(), "1");
}

TEST(TrackMethods, GettersReportBadTracksToLingoAndSomeToTheHost) {
    Value song = newSong(3);
    EXPECT_EQ(call("qxGetTrackChannel", {song, integer(2)}).result.literal(), "2");
    EXPECT_EQ(call("qxGetTrackName", {song, integer(3)}).result.literal(), "\"\"");
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(1)}).result.literal(), "0");
    EXPECT_EQ(track(song, 1), "[]");

    struct Getter {
        const char* method;
        int32_t codeForBadTrack;
    };
    for (const Getter& getter :
         {Getter{"qxGetTrack", 0}, Getter{"qxGetTrackName", 0}, Getter{"qxGetTrackChannel", kBad},
          Getter{"qxGetTrackInstrument", kBad}}) {
        for (const Value& bad : badTrackNumbers()) {
            host::CallResult got = call(getter.method, {song, bad});
            EXPECT_EQ(got.code, getter.codeForBadTrack) << getter.method << " " << bad.literal();
            EXPECT_EQ(got.result.literal(), std::to_string(kBad))
                << getter.method << " " << bad.literal();
        }
    }
}

TEST(TrackMethods, SettersAcceptOnlyIntegersInRangeOnValidTracks) {
    Value song = newSong(3);
    struct Case {
        const char* method;
        Value track;
        Value value;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"qxSetTrackMute", integer(1), integer(1), 0},
        {"qxSetTrackMute", integer(3), integer(0), 0},
        {"qxSetTrackMute", integer(1), integer(2), kBad},
        {"qxSetTrackMute", integer(1), integer(-1), kBad},
        {"qxSetTrackMute", integer(1), Value::floating(2.0), kBad},
        {"qxSetTrackMute", integer(1), lingo("\"1\""), kBad},
        {"qxSetTrackVolume", integer(2), integer(0), 0},
        {"qxSetTrackVolume", integer(2), integer(127), 0},
        {"qxSetTrackVolume", integer(2), integer(128), kBad},
        {"qxSetTrackVolume", integer(2), integer(-1), kBad},
        {"qxSetTrackVolume", integer(2), Value::floating(-std::numeric_limits<double>::infinity()),
         kBad},
        {"qxSetTrackVolume", integer(2), lingo("[90]"), kBad},
        {"qxSetTrackInstrument", integer(2), integer(0), 0},
        {"qxSetTrackInstrument", integer(2), integer(127), 0},
        {"qxSetTrackInstrument", integer(2), integer(128), kBad},
        {"qxSetTrackInstrument", integer(2), integer(-1), kBad},
        {"qxSetTrackInstrument", integer(2), Value(), kBad},
    };
    for (const Case& c : cases) {
        host::CallResult set = call(c.method, {song, c.track, c.value});
        EXPECT_EQ(set.code, c.code) << c.method << " " << c.value.literal();
        EXPECT_EQ(set.result.literal(), std::to_string(c.code))
            << c.method << " " << c.value.literal();
    }
    for (const char* method : {"qxSetTrackMute", "qxSetTrackVolume", "qxSetTrackInstrument"}) {
        for (const Value& bad : badTrackNumbers()) {
            host::CallResult set = call(method, {song, bad, integer(1)});
            EXPECT_EQ(set.code, kBad) << method << " " << bad.literal();
            EXPECT_EQ(set.result.literal(), std::to_string(kBad)) << method << " " << bad.literal();
        }
    }
}

// A float where an integer is declared reads as its truncation, saturated; what is stored is the
// argument as Lingo passed it.
TEST(TrackMethods, FloatArgumentsReadAsTheirTruncation) {
    Value song = newSong(3);
    const double huge = 1e300;
    struct Case {
        const char* method;
        std::vector<Value> arguments;  // after the song
        int32_t code;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"qxGetTrackChannel", {Value::floating(2.0)}, 0, "2"},
        {"qxGetTrackChannel", {Value::floating(2.9)}, 0, "2"},
        {"qxGetTrackChannel", {Value::floating(0.9)}, kBad, "-2147221503"},
        {"qxGetTrackChannel", {Value::floating(huge)}, kBad, "-2147221503"},
        {"qxGetTrackChannel", {Value::floating(-huge)}, kBad, "-2147221503"},
        {"qxGetTrackName", {Value::floating(3.0)}, 0, "\"\""},
        {"qxSetTrackInstrument", {integer(2), Value::floating(6.0)}, 0, "0"},
        {"qxSetTrackInstrument", {Value::floating(2.0), integer(7)}, 0, "0"},
        {"qxSetTrackInstrument", {integer(2), Value::floating(127.9)}, 0, "0"},
        {"qxSetTrackInstrument", {integer(2), Value::floating(huge)}, kBad, "-2147221503"},
        {"qxSetTrackVolume", {integer(1), Value::floating(-0.5)}, 0, "0"},
        {"qxSetTrackVolume", {integer(1), Value::floating(-1.0)}, kBad, "-2147221503"},
        {"qxSetTrackMute", {Value::floating(3.5), Value::floating(1.0)}, 0, "0"},
    };
    for (const Case& c : cases) {
        std::vector<Value> arguments = {song};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        host::CallResult got = call(c.method, arguments);
        std::string shown = c.method;
        for (const Value& a : c.arguments)
            shown += " " + a.literal();
        EXPECT_EQ(got.code, c.code) << shown;
        EXPECT_EQ(got.result.literal(), c.result) << shown;
    }
    // The last instrument set on track 2 was 127.9, stored as passed.
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(2)}).result.literal(), "127.9000");
    ASSERT_EQ(call("qxSetTrackInstrument", {song, integer(2), Value::floating(6.0)}).code, 0);
    EXPECT_EQ(call("qxGetTrackInstrument", {song, Value::floating(2.0)}).result.literal(),
              "6.0000");

    // The part methods and the track edits read them the same way.
    const Value events = lingo("[[0, 144, 60, 100, 0]]");
    EXPECT_EQ(call("qxCreatePart", {song, Value::floating(1.0), lingo("[0, 1, 1, 0]"), events})
                  .result.literal(),
              "1");
    EXPECT_EQ(call("qxCreatePart", {song, Value::floating(1.0), lingo("[1, 1, 1, 0]"), events})
                  .result.literal(),
              "2");
    EXPECT_EQ(call("qxJoinParts", {song, Value::floating(2.0), Value::floating(1.0)}).code, 0);
    EXPECT_EQ(track(song, 1), "[[[0, 1, 1, 0], [[0, 144, 60, 100, 0], [1920, 144, 60, 100, 0]]]]");
    EXPECT_EQ(call("qxMergeTracks", {song, Value::floating(1.0), Value::floating(3.0)}).code, 0);
    EXPECT_EQ(track(song, 3), track(song, 1));
    EXPECT_EQ(call("qxDeleteTrack", {song, Value::floating(3.0)}).code, 0);
    EXPECT_EQ(call("qxGetTrackCount", {song}).result.literal(), "2");
}

TEST(TrackMethods, InstrumentIsStoredOnlyWhenValidAndRememberedForChannelOne) {
    Value song = newSong(2);
    auto lastProgram = [] {
        engine::EngineLockGuard lock;
        return engine::instance().devices.lastProgramChannel1;
    };
    ASSERT_EQ(call("qxSetTrackInstrument", {song, integer(1), integer(41)}).code, 0);
    EXPECT_EQ(lastProgram(), 41);
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(1)}).result.literal(), "41");

    // Track 2 is on channel 2: stored, but its program waits for playback.
    ASSERT_EQ(call("qxSetTrackInstrument", {song, integer(2), integer(33)}).code, 0);
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(2)}).result.literal(), "33");
    EXPECT_EQ(lastProgram(), 41);

    for (const Value& bad : {integer(128), Value::floating(128.0), lingo("\"7\"")}) {
        EXPECT_EQ(call("qxSetTrackInstrument", {song, integer(1), bad}).code, kBad);
    }
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(1)}).result.literal(), "41");
    EXPECT_EQ(lastProgram(), 41);
}

TEST(TrackMethods, DeleteMovesLaterTracksDownWithTheirPartsAndProperties) {
    Value song = songWith(
        "[[[[0, 1, 1, 0], [[0, 144, 60, 100, 0]]]],"
        " [[[1, 1, 1, 0], [[0, 145, 62, 100, 0]]]],"
        " [[[2, 1, 1, 0], [[0, 146, 64, 100, 0]]]]]");
    for (int32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(call("qxSetTrackInstrument", {song, integer(n), integer(10 * n)}).code, 0);
    }
    host::CallResult deleted = call("qxDeleteTrack", {song, integer(1)});
    EXPECT_EQ(deleted.code, 0);
    EXPECT_EQ(deleted.result.literal(), "0");
    EXPECT_EQ(call("qxGetTrackCount", {song}).result.literal(), "2");
    EXPECT_EQ(
        tracksOf(song),
        "[[[[1, 1, 1, 0], [[0, 145, 62, 100, 0]]]], [[[2, 1, 1, 0], [[0, 146, 64, 100, 0]]]]]");
    // Properties move with their tracks; channels are not recomputed.
    EXPECT_EQ(call("qxGetTrackChannel", {song, integer(1)}).result.literal(), "2");
    EXPECT_EQ(call("qxGetTrackChannel", {song, integer(2)}).result.literal(), "3");
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(1)}).result.literal(), "20");
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(2)}).result.literal(), "30");
    host::CallResult gone = call("qxGetTrackChannel", {song, integer(3)});
    EXPECT_EQ(gone.code, kBad);
    EXPECT_EQ(gone.result.asInt(), kBad);

    const std::string before = tracksOf(song);
    for (const Value& bad : {integer(0), integer(3), integer(-1), Value::floating(3.0),
                             lingo("\"1\""), lingo("[1]")}) {
        host::CallResult refused = call("qxDeleteTrack", {song, bad});
        EXPECT_EQ(refused.code, kBad) << bad.literal();
        EXPECT_EQ(refused.result.asInt(), kBad) << bad.literal();
    }
    EXPECT_EQ(tracksOf(song), before);

    EXPECT_EQ(call("qxDeleteTrack", {song, integer(2)}).code, 0);
    EXPECT_EQ(call("qxDeleteTrack", {song, integer(1)}).code, 0);
    EXPECT_EQ(call("qxGetTrackCount", {song}).result.literal(), "0");
    EXPECT_EQ(call("qxDeleteTrack", {song, integer(1)}).code, kBad);
    EXPECT_EQ(call("qxCreateTrack", {song}).result.literal(), "1");
    EXPECT_EQ(call("qxGetTrackChannel", {song, integer(1)}).result.literal(), "1");
}

TEST(TrackMethods, MergeAppendsCopiesThatLaterChangesDoNotReach) {
    const std::string partA = "[[0, 1, 1, 0], [[0, 144, 60, 100, 0]]]";
    const std::string partB = "[[1, 1, 1, 0], [[0, 144, 62, 100, 0]]]";
    const std::string partC = "[[0, 1, 1, 0], [[5, 145, 70, 100, 0]]]";
    Value song = songWith("[[" + partA + ", " + partB + "], [" + partC + "]]");

    host::CallResult merged = call("qxMergeTracks", {song, integer(1), integer(2)});
    EXPECT_EQ(merged.code, 0);
    EXPECT_EQ(merged.result.literal(), "0");
    EXPECT_EQ(track(song, 1), "[" + partA + ", " + partB + "]");
    EXPECT_EQ(track(song, 2), "[" + partC + ", " + partA + ", " + partB + "]");
    EXPECT_EQ(call("qxGetTrackChannel", {song, integer(2)}).result.literal(), "2");

    // Joining through the IDs changes the parts of track 1 only, not the copies in track 2.
    EXPECT_EQ(call("qxJoinParts", {song, integer(2), integer(1)}).code, 0);
    EXPECT_EQ(track(song, 1), "[[[0, 1, 1, 0], [[0, 144, 60, 100, 0], [1920, 144, 62, 100, 0]]]]");
    EXPECT_EQ(track(song, 2), "[" + partC + ", " + partA + ", " + partB + "]");

    // A track merged with itself gets each of its parts once more.
    EXPECT_EQ(call("qxMergeTracks", {song, integer(2), integer(2)}).code, 0);
    EXPECT_EQ(track(song, 2), "[" + partC + ", " + partA + ", " + partB + ", " + partC + ", " +
                                  partA + ", " + partB + "]");

    const std::string before = tracksOf(song);
    struct Case {
        Value from;
        Value to;
    };
    for (const Case& c :
         {Case{integer(0), integer(1)}, Case{integer(1), integer(3)}, Case{integer(3), integer(1)},
          Case{lingo("\"1\""), integer(2)},
          Case{integer(1), Value::floating(std::numeric_limits<double>::quiet_NaN())}}) {
        host::CallResult refused = call("qxMergeTracks", {song, c.from, c.to});
        EXPECT_EQ(refused.code, kBad) << c.from.literal() << " " << c.to.literal();
        EXPECT_EQ(refused.result.asInt(), kBad) << c.from.literal() << " " << c.to.literal();
    }
    EXPECT_EQ(tracksOf(song), before);
}

TEST(TrackMethods, ClearEmptiesTheTrackButKeepsItsPropertiesAndPartIds) {
    Value song = songWith(
        "[[[[0, 1, 1, 0], [[0, 144, 60, 100, 0]]]], [[[0, 1, 1, 0], [[10, 145, 62, 100, 0]]]]]");
    ASSERT_EQ(call("qxSetTrackInstrument", {song, integer(1), integer(5)}).code, 0);

    host::CallResult cleared = call("qxClearTrack", {song, integer(1)});
    EXPECT_EQ(cleared.code, 0);
    EXPECT_EQ(cleared.result.literal(), "0");
    EXPECT_EQ(track(song, 1), "[]");
    EXPECT_EQ(call("qxGetTrackCount", {song}).result.literal(), "2");
    EXPECT_EQ(call("qxGetTrackInstrument", {song, integer(1)}).result.literal(), "5");
    EXPECT_EQ(call("qxGetTrackChannel", {song, integer(1)}).result.literal(), "1");

    // The part with ID 1 left the track but not the song: IDs go on from 3, and it can still be
    // joined.
    EXPECT_EQ(call("qxCreatePart", {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[]")})
                  .result.literal(),
              "3");
    EXPECT_EQ(call("qxJoinParts", {song, integer(1), integer(2)}).code, 0);
    EXPECT_EQ(track(song, 2), "[[[0, 1, 1, 0], [[0, 144, 60, 100, 0], [10, 145, 62, 100, 0]]]]");
    EXPECT_EQ(track(song, 1), "[[[0, 1, 1, 0], []]]");

    for (const Value& bad : {integer(0), integer(3), lingo("\"x\"")}) {
        host::CallResult refused = call("qxClearTrack", {song, bad});
        EXPECT_EQ(refused.code, kBad) << bad.literal();
        EXPECT_EQ(refused.result.asInt(), kBad) << bad.literal();
    }
    EXPECT_EQ(track(song, 1), "[[[0, 1, 1, 0], []]]");
}

TEST(TrackMethods, GetTrackHandsLingoACopyItMayChange) {
    const std::string parts = "[[[0, 1, 1, 0], [[0, 144, 60, 100, 0], [480, 128, 60, 0, 0]]]]";
    Value song = songWith("[" + parts + "]");
    Value got = call("qxGetTrack", {song, integer(1)}).result;
    ASSERT_EQ(got.literal(), parts);
    Value part = got.at(1);
    part.at(1).setAt(1, integer(9));
    part.at(2).at(1).setAt(1, integer(999));
    part.at(2).append(integer(7));
    got.append(integer(1));
    EXPECT_EQ(track(song, 1), parts);
}

}  // namespace
