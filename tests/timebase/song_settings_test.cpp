// Time signatures, locators, the loop setting and the two methods that only answer
// (qxSaveSMF, qxGetLastEvent): stored as copies, returned as copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "song/song_operations.h"
#include "tests/timebase/timebase_fixture.h"

namespace {

using namespace timebase_test;

TEST(SongSettings, MethodsThroughTheXtra) {
    const Value song = newSong(1);
    EXPECT_EQ(call("qxSetTimeSign", {song, lingo("[[0, 3, 4]]")}).result.literal(), "0");
    EXPECT_EQ(call("qxGetTimeSignList", {song}).result.literal(), "[[0, 3, 4]]");
    EXPECT_EQ(call("qxSetLocatorL", {song, lingo("[1, 1, 1, 0]")}).result.literal(), "0");
    EXPECT_EQ(call("qxSetLocatorR", {song, lingo("[3, 1, 1, 0]")}).result.literal(), "0");
    EXPECT_EQ(call("qxSetLoopState", {song, Value::integer(2)}).result.literal(), "0");
    EXPECT_EQ(call("qxGetLoopState", {song}).result.asInt(), 2);
    EXPECT_EQ(call("qxSetTempo", {song, Value::integer(90)}).result.literal(), "0");
    EXPECT_EQ(call("qxGetTempoList", {song}).result.literal(), "[[0, 90]]");

    const host::CallResult saved = call("qxSaveSMF", {song, Value::string(tempPath("saved.mid"))});
    EXPECT_EQ(saved.code, moa::kErrNoInterface);
    EXPECT_EQ(saved.result.asInt(), moa::kErrNoInterface);
    EXPECT_NE(access(tempPath("saved.mid").c_str(), F_OK), 0);
}

TEST(SongSettings, LoopStateNeverBelowMinusOne) {
    struct Case {
        Value argument;
        int32_t stored;
    };
    const std::vector<Case> cases = {{Value::integer(-5), -1}, {Value::integer(-1), -1},
                                     {Value::integer(3), 3},   {Value::integer(0), 0},
                                     {Value::string("x"), 0},  {Value(), 0}};
    StandaloneSong song;
    for (const Case& c : cases) {
        song.state().loopCount = 77;
        EXPECT_EQ(song.call(&timebase::qxSetLoopState, {c.argument}).asInt(), 0);
        EXPECT_EQ(song.call(&timebase::qxGetLoopState).asInt(), c.stored) << c.argument.literal();
    }
}

TEST(SongSettings, TimeSignaturesAndLocatorsAreCopies) {
    StandaloneSong song;
    Value signatures = lingo("[[0, 3, 4], [1920, 7, 8]]");
    Value left = lingo("[2, 1, 1, 0]");
    song.call(&timebase::qxSetTimeSign, {signatures});
    song.call(&timebase::qxSetLocatorL, {left});
    song.call(&timebase::qxSetLocatorR, {lingo("[4, 1, 1, 0]")});
    signatures.at(1).setAt(2, Value::integer(9));
    left.setAt(1, Value::integer(9));

    EXPECT_EQ(song.timeSignatures(), "[[0, 3, 4], [1920, 7, 8]]");
    const Value first = song.call(&timebase::qxGetTimeSignList);
    EXPECT_FALSE(first.sameAs(song.call(&timebase::qxGetTimeSignList)));
    EXPECT_FALSE(first.sameAs(Value::borrow(song.state().timeSignatureList)));
    // Bars of 3/4 from the first entry only.
    EXPECT_EQ(song::positionToTick(song.state(), &song.state().leftLocator), 2880);
    EXPECT_EQ(song::positionToTick(song.state(), &song.state().rightLocator), 5760);

    // Something that is no list gives an empty one.
    song.call(&timebase::qxSetLocatorL, {Value::integer(5)});
    EXPECT_EQ(Value::borrow(song.state().leftLocator).literal(), "[]");
    song.call(&timebase::qxSetTimeSign, {});
    EXPECT_EQ(song.timeSignatures(), "[]");
}

TEST(SongSettings, LoadingAFileResetsLocatorsAndLoop) {
    StandaloneSong song;
    song.call(&timebase::qxSetLocatorL, {lingo("[2, 1, 1, 0]")});
    song.call(&timebase::qxSetLoopState, {Value::integer(1)});
    song.call(&timebase::qxSetTimeSign, {lingo("[[0, 3, 4]]")});
    ASSERT_EQ(song.open(file(
                  480, {{0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0x91, 0x3C, 0x64}})),
              0);
    EXPECT_EQ(Value::borrow(song.state().leftLocator).literal(), "[]");
    EXPECT_EQ(Value::borrow(song.state().rightLocator).literal(), "[]");
    EXPECT_EQ(song.state().loopCount, 0);
    EXPECT_EQ(song.timeSignatures(), "[[0, 6, 8]]");
}

}  // namespace
