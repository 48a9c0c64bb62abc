// Parts: IDs from qxCreatePart, joins by time through the IDs, and tracks built with note-offs.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/song/song_fixture.h"

namespace {

using namespace song_test;

Value integer(int32_t n) {
    return Value::integer(n);
}

TEST(PartMethods, CreatePartGivesIdsInCreationOrderAndRefusesBadTracks) {
    Value song = newSong(1);
    Value events = lingo("[[0, 144, 60, 100, 0]]");
    host::CallResult first =
        call("qxCreatePart", {song, integer(1), lingo("[0, 1, 1, 0]"), events});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.result.literal(), "1");
    EXPECT_EQ(call("qxCreatePart", {song, integer(1), lingo("[1, 1, 1, 0]"), lingo("[]")})
                  .result.literal(),
              "2");

    for (const Value& bad :
         {integer(2), integer(0), integer(-1), Value::floating(2.0),
          Value::floating(std::numeric_limits<double>::infinity()), lingo("\"1\""), Value()}) {
        host::CallResult refused =
            call("qxCreatePart", {song, bad, lingo("[0, 1, 1, 0]"), lingo("[]")});
        EXPECT_EQ(refused.code, kBad) << bad.literal();
        EXPECT_EQ(refused.result.asInt(), kBad) << bad.literal();
    }
    EXPECT_EQ(call("qxCreatePart", {song, integer(1), lingo("[2, 1, 1, 0]"), lingo("[]")})
                  .result.literal(),
              "3");

    // The song holds copies: changing what Lingo passed does not reach it.
    events.at(1).setAt(1, integer(77));
    events.append(integer(5));
    EXPECT_EQ(track(song, 1),
              "[[[0, 1, 1, 0], [[0, 144, 60, 100, 0]]], [[1, 1, 1, 0], []], [[2, 1, 1, 0], []]]");
}

TEST(PartMethods, JoinMergesEventsByTimeFromTheTargetsStart) {
    Value song = songWith(
        "[[[[1, 1, 1, 0], [[0, 144, 60, 100, 0], [480, 144, 62, 100, 0]]],"
        "  [[0, 1, 1, 0], [[0, 144, 64, 100, 0], [2000, 144, 65, 100, 0]]]]]");
    host::CallResult joined = call("qxJoinParts", {song, integer(1), integer(2)});
    EXPECT_EQ(joined.code, 0);
    EXPECT_EQ(joined.result.literal(), "0");
    const std::string expected =
        "[[[0, 1, 1, 0], [[0, 144, 64, 100, 0], [1920, 144, 60, 100, 0], [2000, 144, 65, 100, 0], "
        "[2400, 144, 62, 100, 0]]]]";
    EXPECT_EQ(track(song, 1), expected);

    // The part with ID 1 is emptied but keeps its ID: joining from or into it changes nothing.
    for (int32_t from : {1, 2}) {
        EXPECT_EQ(call("qxJoinParts", {song, integer(from), integer(3 - from)}).result.literal(),
                  "0");
    }
    EXPECT_EQ(track(song, 1), expected);
    EXPECT_EQ(call("qxCreatePart", {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[]")})
                  .result.literal(),
              "3");
}

TEST(PartMethods, JoinCases) {
    struct Case {
        const char* name;
        const char* tracks;  // as songWith takes them: the parts get IDs 1, 2, ... in order
        const char* joins;   // [[from, to], ...]
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"at equal ticks the target's event comes first",
         "[[[[0, 1, 1, 0], [[480, 144, 60, 1, 0]]], [[0, 1, 1, 0], [[480, 144, 62, 1, 0]]]]]",
         "[[1, 2]]", "[[[[0, 1, 1, 0], [[480, 144, 62, 1, 0], [480, 144, 60, 1, 0]]]]]"},
        {"a part starting earlier gets negative ticks",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0], [2000, 144, 61, 1, 0]]],"
         "  [[1, 1, 1, 0], [[0, 144, 62, 1, 0]]]]]",
         "[[1, 2]]",
         "[[[[1, 1, 1, 0], [[-1920, 144, 60, 1, 0], [0, 144, 62, 1, 0], [80, 144, 61, 1, 0]]]]]"},
        {"parts in different tracks",
         "[[[[0, 2, 1, 0], [[0, 144, 60, 1, 0]]]], [[[0, 1, 1, 0], [[960, 144, 62, 1, 0]]]]]",
         "[[1, 2]]", "[[], [[[0, 1, 1, 0], [[480, 144, 60, 1, 0], [960, 144, 62, 1, 0]]]]]"},
        {"the other parts of the track stay reachable through their IDs",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]], [[0, 1, 1, 0], [[10, 144, 61, 1, 0]]],"
         "  [[0, 1, 1, 0], [[20, 144, 62, 1, 0]]]]]",
         "[[1, 2], [3, 2]]",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0], [10, 144, 61, 1, 0], [20, 144, 62, 1, 0]]]]]"},
        {"joining a part into itself changes nothing", "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]]]]",
         "[[1, 1]]", "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]]]]"},
        {"IDs out of range or not integers change nothing",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]], [[1, 1, 1, 0], [[0, 144, 61, 1, 0]]]]]",
         "[[0, 1], [1, 0], [3, 1], [1, 3], [-1, 2], [\"1\", 2], [#one, 2], [1, [2]]]",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]], [[1, 1, 1, 0], [[0, 144, 61, 1, 0]]]]]"},
        {"an emptied part joins nothing and takes nothing in",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]], [[0, 1, 1, 0], [[5, 144, 61, 1, 0]]],"
         "  [[0, 1, 1, 0], [[9, 144, 62, 1, 0]]]]]",
         "[[1, 2], [1, 3], [3, 1]]",
         "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0], [5, 144, 61, 1, 0]]],"
         " [[0, 1, 1, 0], [[9, 144, 62, 1, 0]]]]]"},
        {"a part made with an empty start position is not taken for the emptied one",
         "[[[[], [[0, 144, 60, 1, 0]]], [[0, 1, 1, 0], [[0, 144, 61, 1, 0]]],"
         "  [[0, 1, 1, 0], [[10, 144, 62, 1, 0]]]]]",
         "[[3, 2], [1, 2]]",
         "[[[[], [[0, 144, 60, 1, 0]]], [[0, 1, 1, 0], [[0, 144, 61, 1, 0], [10, 144, 62, 1, "
         "0]]]]]"},
        {"short events read missing ticks as 0",
         "[[[[1, 1, 1, 0], [[], [5]]], [[0, 1, 1, 0], [[10, 144, 60]]]]]", "[[1, 2]]",
         "[[[[0, 1, 1, 0], [[10, 144, 60], [1920], [1925]]]]]"},
    };
    for (const Case& c : cases) {
        Value song = songWith(c.tracks);
        const Value joins = lingo(c.joins);
        for (int32_t i = 1; i <= joins.count(); ++i) {
            host::CallResult joined =
                call("qxJoinParts", {song, joins.at(i).at(1), joins.at(i).at(2)});
            EXPECT_EQ(joined.code, 0) << c.name;
            EXPECT_EQ(joined.result.literal(), "0") << c.name;
        }
        EXPECT_EQ(tracksOf(song), lingo(c.expected).literal()) << c.name;
    }
}

// One Lingo list passed in several places becomes as many lists in the song: a join shifts each
// event once.
TEST(PartMethods, ListsGivenTwiceAreStoredAsSeparateCopies) {
    const Value e = lingo("[0, 144, 60, 100, 0]");
    const Value events = Value::list({e, e});
    struct Case {
        const char* name;
        Value part1Events;  // the part at [1, 1, 1, 0], joined into an empty part at [0, 1, 1, 0]
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"one event list twice", Value::list({e, e}),
         "[[[[0, 1, 1, 0], [[1920, 144, 60, 100, 0], [1920, 144, 60, 100, 0]]]]]"},
        {"the same event three times", Value::list({e, e, e}),
         "[[[[0, 1, 1, 0], [[1920, 144, 60, 100, 0], [1920, 144, 60, 100, 0], [1920, 144, 60, "
         "100, 0]]]]]"},
        {"an event beside another, in the source's order",
         Value::list({e, lingo("[480, 144, 62, 100, 0]"), e}),
         "[[[[0, 1, 1, 0], [[1920, 144, 60, 100, 0], [2400, 144, 62, 100, 0], [1920, 144, 60, "
         "100, 0]]]]]"},
    };
    for (const Case& c : cases) {
        Value song = newSong(1);
        ASSERT_EQ(call("qxCreatePart", {song, integer(1), lingo("[1, 1, 1, 0]"), c.part1Events})
                      .result.literal(),
                  "1");
        ASSERT_EQ(call("qxCreatePart", {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[]")})
                      .result.literal(),
                  "2");
        EXPECT_EQ(call("qxJoinParts", {song, integer(1), integer(2)}).code, 0) << c.name;
        EXPECT_EQ(tracksOf(song), c.expected) << c.name;
        EXPECT_EQ(e.literal(), "[0, 144, 60, 100, 0]") << c.name;  // Lingo's list is untouched
    }
    // Two parts made from the same event list are two parts.
    Value song = newSong(1);
    call("qxCreatePart", {song, integer(1), lingo("[1, 1, 1, 0]"), events});
    call("qxCreatePart", {song, integer(1), lingo("[1, 1, 1, 0]"), events});
    call("qxCreatePart", {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[]")});
    EXPECT_EQ(call("qxJoinParts", {song, integer(1), integer(3)}).code, 0);
    EXPECT_EQ(track(song, 1),
              "[[[1, 1, 1, 0], [[0, 144, 60, 100, 0], [0, 144, 60, 100, 0]]], [[0, 1, 1, 0], "
              "[[1920, 144, 60, 100, 0], [1920, 144, 60, 100, 0]]]]");
}

TEST(PartMethods, JoinStillReachesTheTrackAfterAnEarlierTrackIsDeleted) {
    Value song = songWith(
        "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]]],"
        " [[[0, 1, 1, 0], [[0, 145, 62, 1, 0]]], [[0, 2, 1, 0], [[0, 145, 64, 1, 0]]]]]");
    ASSERT_EQ(call("qxDeleteTrack", {song, integer(1)}).code, 0);
    EXPECT_EQ(call("qxJoinParts", {song, integer(3), integer(2)}).code, 0);
    EXPECT_EQ(tracksOf(song), "[[[[0, 1, 1, 0], [[0, 145, 62, 1, 0], [480, 145, 64, 1, 0]]]]]");
}

TEST(PartMethods, BuildTrackFollowsEveryEventWithItsNoteOff) {
    struct Case {
        const char* name;
        const char* parts;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"a note-on gets its note-off after its length",
         "[[[0, 1, 1, 0], [[0, 144, 60, 100, 480]]]]",
         "[[[0, 1, 1, 0], [[0, 144, 60, 100, 480], [480, 128, 60, 0, 0]]]]"},
        {"length 0 puts the note-off at the event's own tick; the channel is kept",
         "[[[1, 1, 1, 0], [[100, 147, 60, 100, 0]]]]",
         "[[[1, 1, 1, 0], [[100, 147, 60, 100, 0], [100, 131, 60, 0, 0]]]]"},
        {"a controller gets a note-off as well",
         "[[[0, 1, 1, 0], [[0, 177, 7, 100, 0], [10, 144, 61, 90, 20]]]]",
         "[[[0, 1, 1, 0], [[0, 177, 7, 100, 0], [0, 129, 7, 0, 0], [10, 144, 61, 90, 20],"
         " [30, 128, 61, 0, 0]]]]"},
        {"elements that are not lists are dropped; a start position that is not is kept",
         "[5, [[0, 1, 1, 0], 7, [[0, 144, 60, 1, 10], 3]], \"x\", [#start, [[0, 144, 62, 1, 5]]]]",
         "[[[0, 1, 1, 0], [[0, 144, 60, 1, 10], [10, 128, 60, 0, 0]]],"
         " [#start, [[0, 144, 62, 1, 5], [5, 128, 62, 0, 0]]]]"},
        {"every later list of a part is an event list",
         "[[[0, 1, 1, 0], [[0, 144, 60, 1, 1]], [[5, 144, 61, 1, 1]]]]",
         "[[[0, 1, 1, 0], [[0, 144, 60, 1, 1], [1, 128, 60, 0, 0]], [[5, 144, 61, 1, 1],"
         " [6, 128, 61, 0, 0]]]]"},
        {"short events get a full note-off from what they have",
         "[[[0, 1, 1, 0], [[10, 144, 60], [5], []]]]",
         "[[[0, 1, 1, 0], [[10, 144, 60], [10, 128, 60, 0, 0], [5], [5, 128, 0, 0, 0], [],"
         " [0, 128, 0, 0, 0]]]]"},
        {"elements after the length are kept; the tick saturates",
         "[[[0, 1, 1, 0], [[2147483000, 144, 60, 1, 1000, 99]]]]",
         "[[[0, 1, 1, 0], [[2147483000, 144, 60, 1, 1000, 99], [2147483647, 128, 60, 0, 0, 99]]]]"},
        {"an empty part list empties the track", "[]", "[]"},
    };
    for (const Case& c : cases) {
        Value song = songWith("[[[[0, 1, 1, 0], [[0, 144, 72, 1, 0]]]]]");
        host::CallResult built = call("qxBuildTrack", {song, integer(1), lingo(c.parts)});
        EXPECT_EQ(built.code, 0) << c.name;
        EXPECT_EQ(built.result.literal(), "0") << c.name;
        EXPECT_EQ(track(song, 1), lingo(c.expected).literal()) << c.name;
    }
}

TEST(PartMethods, BuildTrackReplacesPartsWithIdsAndRefusesBadTracks) {
    Value song = songWith(
        "[[[[0, 1, 1, 0], [[0, 144, 60, 1, 0]]]], [[[0, 1, 1, 0], [[0, 145, 62, 1, 0]]]]]");
    Value parts = lingo("[[[0, 1, 1, 0], [[0, 144, 64, 1, 0]]]]");
    ASSERT_EQ(call("qxBuildTrack", {song, integer(1), parts}).code, 0);
    const std::string built = "[[[0, 1, 1, 0], [[0, 144, 64, 1, 0], [0, 128, 64, 0, 0]]]]";
    EXPECT_EQ(track(song, 1), built);
    // The built track holds copies, and part 1 is no longer in it: joining part 1 reaches only
    // part 2 in track 2.
    parts.at(1).at(2).at(1).setAt(1, integer(5));
    EXPECT_EQ(call("qxJoinParts", {song, integer(1), integer(2)}).code, 0);
    EXPECT_EQ(track(song, 1), built);
    EXPECT_EQ(track(song, 2), "[[[0, 1, 1, 0], [[0, 145, 62, 1, 0], [0, 144, 60, 1, 0]]]]");

    for (const Value& bad :
         {integer(0), integer(3), Value::floating(3.0),
          Value::floating(std::numeric_limits<double>::quiet_NaN()), lingo("\"1\"")}) {
        host::CallResult refused = call("qxBuildTrack", {song, bad, lingo("[]")});
        EXPECT_EQ(refused.code, kBad) << bad.literal();
        EXPECT_EQ(refused.result.asInt(), kBad) << bad.literal();
    }
    EXPECT_EQ(track(song, 1), built);
}

}  // namespace
