// The song model: what "new" makes, and the shared song operations on a real song's lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "frame/script_object.h"
#include "host/host.h"
#include "host/xtra.h"
#include "song/song_operations.h"
#include "song/song_state.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/lists_running_out.h"
#include "tests/support/test_support.h"

namespace {

using host::Value;
using testing_support::lingo;

host::Xtra& sequencer() {
    return testing_support::linkedXtra();
}

host::CallResult call(std::string_view method, const std::vector<Value>& args) {
    return sequencer().call(method, args);
}

Value newSong(int32_t tracks) {
    host::CallResult made = sequencer().newObject({Value::integer(tracks)});
    EXPECT_EQ(made.code, 0);
    return made.result;
}

// A song with one track per element of the literal [[[position, events], ...], ...].
Value songWith(const std::string& tracks) {
    const Value literal = lingo(tracks);
    Value song = newSong(literal.count());
    for (int32_t track = 1; track <= literal.count(); ++track) {
        const Value parts = literal.at(track);
        for (int32_t i = 1; i <= parts.count(); ++i)
            EXPECT_EQ(call("qxCreatePart",
                           {song, Value::integer(track), parts.at(i).at(1), parts.at(i).at(2)})
                          .code,
                      0);
    }
    return song;
}

song::SongState& stateOf(const Value& object) {
    auto* body = dynamic_cast<host::XtraObject*>(object.asObject());
    if (body == nullptr) {
        ADD_FAILURE() << "not a child object";
        std::abort();
    }
    return song::songOf(static_cast<frame::ScriptObject*>(body->script())->instance());
}

std::string literalOf(const moa::LingoValue& value) {
    return Value::borrow(value).literal();
}

// Replaces a song list with a literal, as a method that stores a list would.
void install(moa::LingoValue& field, const std::string& literal) {
    Value::adopt(field);
    field = lingo(literal).toAbi();
}

std::string defaultProperties(int32_t channel) {
    return "[#channel: " + std::to_string(channel) +
           ", #volume: 127, #mute: 0, #programchange: 0, #name: \"\"]";
}

TEST(NewSong, MakesTheRequestedTracksWithDefaultProperties) {
    const struct {
        Value count;
        int32_t tracks;
    } cases[] = {
        {Value::integer(20), 20},
        {Value::integer(0), 0},
        {Value::integer(-3), 0},
        {Value::string("x"), 1},  // not an integer: the count stays 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.literal());
        host::CallResult made = sequencer().newObject({c.count});
        ASSERT_EQ(made.code, 0);
        song::SongState& song = stateOf(made.result);
        EXPECT_EQ(song.base.isXtraInstance, 0);
        EXPECT_EQ(song.trackCount, c.tracks);
        std::string tracks = "[";
        std::string properties = "[";
        for (int32_t n = 1; n <= c.tracks; ++n) {
            tracks += n > 1 ? ", []" : "[]";
            properties += (n > 1 ? ", " : "") + defaultProperties((n - 1) % 16 + 1);
        }
        EXPECT_EQ(literalOf(song.tracks), tracks + "]");
        EXPECT_EQ(literalOf(song.trackProperties), properties + "]");
        for (const moa::LingoValue* empty :
             {&song.tempoList, &song.timeSignatureList, &song.leftLocator, &song.rightLocator,
              &song.parts, &song.pendingTrackName})
            EXPECT_EQ(literalOf(*empty), "[]");
        EXPECT_EQ(song.loopCount, 0);
        EXPECT_EQ(song.isPlayingSong, 0);
        EXPECT_EQ(song.lastEventTick, 0);
        if (c.tracks == 0) {
            // The first track made afterwards is track 1 on channel 1.
            EXPECT_EQ(call("qxCreateTrack", {made.result}).code, 0);
            EXPECT_EQ(literalOf(song.trackProperties), "[" + defaultProperties(1) + "]");
        }
    }
}

// More tracks than a MIDI file can hold would only exhaust memory: refused, and the object is a
// song without tracks all the same (its end must not end the process).
TEST(NewSong, RefusesACountBeyondWhatAFileCanHold) {
    host::CallResult made = sequencer().newObject({Value::integer(2147483647)});
    EXPECT_EQ(made.code, song::BadArgumentResult);
    song::SongState& song = stateOf(made.result);
    EXPECT_EQ(song.trackCount, 0);
    EXPECT_EQ(song.base.isXtraInstance, 0);
    EXPECT_EQ(sequencer().newObject({Value::integer(65535)}).code, 0);
}

TEST(NewSong, ASongGivesBackEverythingItTook) {
    sequencer();  // the host and its own instance exist before the count is taken
    const int64_t heapValues = Value::liveHeapValues();
    const int files = host::Host::liveFileObjects();
    {
        Value object = songWith(
            "[[[[0, 1, 1, 0], [[0, 144, 60, 100, 480]]]], [[[1, 1, 1, 0], [[0, 144, 62, 90, "
            "240]]]]]");
        EXPECT_GT(Value::liveHeapValues(), heapValues);
    }
    EXPECT_EQ(Value::liveHeapValues(), heapValues);
    EXPECT_EQ(host::Host::liveFileObjects(), files);
    // A song's end is not the Xtra's: the engine still runs.
    EXPECT_TRUE(engine::instance().lifetime.running);
}

TEST(SongOperations, PositionToTick) {
    const Value object = newSong(0);
    song::SongState& song = stateOf(object);
    const struct {
        const char* timeSignatures;
        const char* position;
        int32_t tick;
    } cases[] = {
        {"[]", "[0, 1, 1, 0]", 0},
        {"[]", "[1, 1, 1, 0]", 1920},
        {"[]", "[0, 2, 1, 0]", 480},
        {"[]", "[0, 1, 2, 0]", 120},
        {"[]", "[0, 0, 0, 0]", 0},
        {"[]", "[0, 1, 1, 7]", 7},
        {"[]", "[0, 1, 1, -10]", 0},
        {"[]", "[3, 4, 4, 119]", 3 * 1920 + 3 * 480 + 3 * 120 + 119},
        {"[[0, 3, 4]]", "[1, 1, 1, 0]", 1440},
        {"[[0, 6, 8]]", "[2, 1, 1, 0]", 2880},
        {"[[0, 7, 8]]", "[1, 1, 1, 0]", 1680},
        {"[[0, 0, 8]]", "[1, 1, 1, 0]", 960},                 // numerator 0 counts as 4
        {"[[0, 3, 0]]", "[1, 1, 1, 0]", 1440},                // denominator 0 counts as 4
        {"[[0, 3, 4], [1920, 7, 8]]", "[2, 1, 1, 0]", 2880},  // only the first one counts
        {"[[0]]", "[1, 1, 1, 0]", 1920},                      // missing elements: 4/4
        // Missing or non-numeric position elements read as 0.
        {"[]", "[2]", 3840},
        {"[]", "[]", 0},
        {"[]", "[\"a\", #b, [1], 7]", 7},
        {"[]", "5", 0},
        // Single precision: 4000001.25 quarters times 480 rounds to a multiple of 128.
        {"[]", "[1000000, 2, 2, 0]", 1920000640},
        // Saturated rather than overflowed.
        {"[]", "[2147483647, 1, 1, 0]", 2147483647},
        {"[]", "[1, 1, 1, 2147483647]", 2147483647},
        {"[]", "[-2147483648, 1, 1, 0]", 0},
        {"[]", "[0, 1, 1, -2147483648]", 0},
        {"[]", "[-1, 1, 1, 2000]", 81},  // -1919.5 truncates toward zero
    };
    engine::EngineLockGuard lock;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timeSignatures) + " " + c.position);
        install(song.timeSignatureList, c.timeSignatures);
        const Value position = lingo(c.position);
        moa::LingoValue abi = position.toAbi();
        EXPECT_EQ(song::positionToTick(song, &abi), c.tick);
        Value::adopt(abi);
    }
}

TEST(SongOperations, CopyListCopiesNestedListsAndSharesTheRest) {
    const Value object = newSong(0);
    song::SongState& song = stateOf(object);
    const struct {
        const char* source;
        int32_t skipIndex;
        const char* copy;
    } cases[] = {
        {"[1, [2, [3]], \"a\", #b, 1.5000, [#p: [4]]]", 0,
         "[1, [2, [3]], \"a\", #b, 1.5000, [#p: [4]]]"},
        {"[1, 2, 3]", 2, "[1, 3]"},
        {"[1, 2, 3]", 1, "[2, 3]"},
        {"[1, 2, 3]", 3, "[1, 2]"},
        {"[1, 2, 3]", 4, "[1, 2, 3]"},
        {"[1, 2, 3]", -1, "[1, 2, 3]"},
        {"[]", 0, "[]"},
        {"[#a: 1]", 0, "[]"},  // no linear list: nothing to copy
        {"7", 0, "[]"},
    };
    engine::EngineLockGuard lock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Value source = lingo(c.source);
        moa::LingoValue abi = source.toAbi();
        moa::LingoValue out{0};
        EXPECT_EQ(song::copyList(song, &out, &abi, c.skipIndex), 0);
        const Value copy = Value::adopt(out);
        Value::adopt(abi);
        EXPECT_EQ(copy.literal(), c.copy);
        EXPECT_FALSE(copy.sameAs(source));
        if (c.skipIndex == 0 && source.count() == 6) {
            EXPECT_FALSE(copy.at(2).sameAs(source.at(2)));
            EXPECT_FALSE(copy.at(2).at(2).sameAs(source.at(2).at(2)));
            EXPECT_TRUE(copy.at(6).sameAs(source.at(6)));  // a property list is shared
        }
    }
}

// Every linear list in a copy is a list of its own: none is a source list, none appears twice.
void expectOnlyFreshLists(const Value& copy, const Value& source) {
    std::vector<Value> seen;
    std::vector<Value> sourceLists;
    std::vector<Value> pending = {source};
    while (!pending.empty()) {
        const Value list = pending.back();
        pending.pop_back();
        sourceLists.push_back(list);
        for (int32_t i = 1; i <= list.count(); ++i)
            if (list.at(i).kind() == moa::kKindList) pending.push_back(list.at(i));
    }
    pending = {copy};
    while (!pending.empty()) {
        const Value list = pending.back();
        pending.pop_back();
        for (const Value& other : seen)
            EXPECT_FALSE(list.sameAs(other)) << list.literal();
        for (const Value& other : sourceLists)
            EXPECT_FALSE(list.sameAs(other)) << list.literal();
        seen.push_back(list);
        for (int32_t i = 1; i <= list.count(); ++i)
            if (list.at(i).kind() == moa::kKindList) pending.push_back(list.at(i));
    }
}

TEST(SongOperations, CopyListCopiesEveryOccurrenceAndCutsCycles) {
    const Value object = newSong(0);
    song::SongState& song = stateOf(object);
    engine::EngineLockGuard lock;
    const auto copyOf = [&](const Value& source) {
        moa::LingoValue abi = source.toAbi();
        moa::LingoValue out{0};
        song::copyList(song, &out, &abi, 0);
        Value::adopt(abi);
        return Value::adopt(out);
    };

    // A list given more than once, side by side or at different depths, is copied each time.
    const Value e = lingo("[0, 144, 60, 100, 0]");
    const Value pair = Value::list({e, e});
    const struct {
        Value source;
        const char* copy;
    } shared[] = {
        {Value::list({e, e}), "[[0, 144, 60, 100, 0], [0, 144, 60, 100, 0]]"},
        {Value::list({e, Value::list({e}), e}),
         "[[0, 144, 60, 100, 0], [[0, 144, 60, 100, 0]], [0, 144, 60, 100, 0]]"},
        {Value::list({pair, pair}),
         "[[[0, 144, 60, 100, 0], [0, 144, 60, 100, 0]], [[0, 144, 60, 100, 0], [0, 144, 60, "
         "100, 0]]]"},
        {Value::list({Value::list({lingo("[1, 1, 1, 0]"), pair})}),
         "[[[1, 1, 1, 0], [[0, 144, 60, 100, 0], [0, 144, 60, 100, 0]]]]"},
    };
    for (const auto& c : shared) {
        SCOPED_TRACE(c.source.literal());
        const Value copy = copyOf(c.source);
        EXPECT_EQ(copy.literal(), c.copy);
        expectOnlyFreshLists(copy, c.source);
    }

    // Sharing many levels deep describes 2^40 lists in 40: a copy that would hold more than the
    // bound fails at once with the no-memory code, before anything is made; one just within it
    // (2^18 elements) is made whole, no list in it shared.
    for (const int levels : {40, 26, 17}) {
        SCOPED_TRACE(levels);
        Value deep = lingo("[1]");
        for (int level = 0; level < levels; ++level)
            deep = Value::list({deep, deep});
        moa::LingoValue abi = deep.toAbi();
        moa::LingoValue out{1};
        const moa::HostResult result = song::copyList(song, &out, &abi, 0);
        Value::adopt(abi);
        const Value copy = Value::adopt(out);
        if (levels > 17) {
            EXPECT_EQ(result, moa::kErrNoMemory);
            EXPECT_EQ(copy.kind(), moa::kKindVoid);
        } else {
            EXPECT_EQ(result, moa::kOk);
            EXPECT_FALSE(copy.at(1).sameAs(copy.at(2)));
            Value leaf = copy;
            for (int level = 0; level < levels; ++level)
                leaf = leaf.at(2);
            EXPECT_EQ(leaf.literal(), "[1]");
        }
    }

    // [1, <itself>] and [[<outer>]]: a copy that contained itself would never be freed, so the
    // inner occurrence becomes an empty list.
    Value direct = lingo("[1]");
    direct.append(direct);
    Value inner = lingo("[]");
    Value outer = Value::list({inner});
    inner.append(outer);
    const int64_t before = Value::liveHeapValues();
    {
        const Value directCopy = copyOf(direct);
        const Value outerCopy = copyOf(outer);
        EXPECT_EQ(directCopy.literal(), "[1, []]");
        EXPECT_EQ(outerCopy.literal(), "[[[]]]");
        EXPECT_FALSE(outerCopy.at(1).sameAs(inner));
    }
    EXPECT_EQ(Value::liveHeapValues(), before);  // the copies are gone with their last reference
    // Counted references cannot free a cycle: break the sources'.
    direct.setAt(2, Value());
    inner.setAt(1, Value());

    // A chain 30 deep whose last list holds one above it, near the top or far down: the copy
    // stops there with an empty list, however deep the list it meets again.
    for (const int back : {0, 20, 28}) {
        SCOPED_TRACE(back);
        std::vector<Value> chain;
        for (int i = 0; i < 30; ++i)
            chain.push_back(lingo("[]"));
        for (int i = 0; i + 1 < 30; ++i)
            chain[static_cast<size_t>(i)].append(chain[static_cast<size_t>(i) + 1]);
        chain.back().append(chain[static_cast<size_t>(back)]);
        Value level = copyOf(chain.front());
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(level.count(), 1) << "level " << i;
            level = level.at(1);
        }
        EXPECT_EQ(level.literal(), "[]");
        chain.back().setAt(1, Value());
    }
}

TEST(SongOperations, ListWithoutKeepsTheOtherElementsThemselves) {
    const Value object = newSong(0);
    song::SongState& song = stateOf(object);
    engine::EngineLockGuard lock;
    const Value source = lingo("[[1], [2], [3]]");
    for (int32_t skip : {0, 2, 4}) {
        SCOPED_TRACE(skip);
        moa::LingoValue abi = source.toAbi();
        moa::LingoValue out{0};
        EXPECT_EQ(song::listWithout(song, &out, &abi, skip), 0);
        Value::adopt(abi);
        const Value rest = Value::adopt(out);
        EXPECT_EQ(rest.literal(), skip == 2 ? "[[1], [3]]" : "[[1], [2], [3]]");
        EXPECT_FALSE(rest.sameAs(source));
        EXPECT_TRUE(rest.at(1).sameAs(source.at(1)));
        EXPECT_TRUE(rest.at(rest.count()).sameAs(source.at(3)));
    }
}

TEST(SongOperations, ResetSongEmptiesTheSongAndRestartsPartIds) {
    const Value object = songWith("[[[[0, 1, 1, 0], [[0, 144, 60, 100, 480]]]]]");
    song::SongState& song = stateOf(object);
    {
        engine::EngineLockGuard lock;
        install(song.tempoList, "[[0, 100]]");
        install(song.timeSignatureList, "[[0, 3, 4]]");
        install(song.leftLocator, "[1, 1, 1, 0]");
        song.loopCount = 2;
        song.isPlayingSong = 1;
        song.lastEventTick = 480;
        song::resetSong(song);
        EXPECT_EQ(song.trackCount, 0);
        EXPECT_EQ(song.loopCount, 0);
        EXPECT_EQ(song.isPlayingSong, 0);
        EXPECT_EQ(song.lastEventTick, 0);
        for (const moa::LingoValue* list :
             {&song.tempoList, &song.timeSignatureList, &song.leftLocator, &song.rightLocator,
              &song.tracks, &song.trackProperties, &song.parts, &song.pendingTrackName})
            EXPECT_EQ(literalOf(*list), "[]");
        // The file reader's way of adding a track, with a name.
        EXPECT_EQ(song::appendTrack(song, 100, 1, 5, 10, "Piano"), 0);
        EXPECT_EQ(literalOf(song.trackProperties),
                  "[[#channel: 10, #volume: 100, #mute: 1, #programchange: 5, #name: \"Piano\"]]");
    }
    const host::CallResult part =
        call("qxCreatePart", {object, Value::integer(1), lingo("[0, 1, 1, 0]"), lingo("[]")});
    EXPECT_EQ(part.code, 0);
    EXPECT_EQ(part.result.literal(), "1");
}

// Memory that runs out at any append while a method builds a list answers the no-memory code:
// never a copy with elements missing, and a song that could not take the new list stays as it
// was.
TEST(SongOperations, AListThatCannotBeBuiltAnswersNoMemory) {
    const std::string tracks =
        "[[[[0, 1, 1, 0], [[0, 144, 60, 100, 240], [240, 144, 62, 100, 240]]], [[1, 1, 1, 0], "
        "[[0, 144, 64, 90, 480]]]]]";
    const Value object = songWith(tracks);
    song::SongState& song = stateOf(object);
    frame::InstanceRecord& instance =
        static_cast<frame::ScriptObject*>(
            dynamic_cast<host::XtraObject*>(object.asObject())->script())
            ->instance();
    const std::string whole = call("qxGetTrack", {object, Value::integer(1)}).result.literal();
    moa::ListService* lists = instance.lists;
    const Value part = lingo("[[0, 144, 67, 80, 120], [120, 144, 69, 80, 120]]");
    const Value position = lingo("[2, 1, 1, 0]");
    const Value timeSignatures = lingo("[[0, 3, 4]]");
    bool ranOut = false;
    for (int32_t stores = 0; stores < 40; ++stores) {
        SCOPED_TRACE(stores);
        testing_support::ListsRunningOut runningOut(lists, stores);
        const auto runningOutOfMemory = [&](bool on) {
            instance.lists = on ? &runningOut : lists;
            song.base.lists = instance.lists;
        };
        const std::string songBefore = literalOf(song.tracks);
        runningOutOfMemory(true);
        const host::CallResult got = call("qxGetTrack", {object, Value::integer(1)});
        const host::CallResult created =
            call("qxCreatePart", {object, Value::integer(1), position, part});
        const host::CallResult signed_ = call("qxSetTimeSign", {object, timeSignatures});
        const int32_t tracksBefore = song.trackCount;
        const std::string propertiesBefore = literalOf(song.trackProperties);
        const host::CallResult track = call("qxCreateTrack", {object});
        runningOutOfMemory(false);
        if (track.code == moa::kErrNoMemory) {
            EXPECT_EQ(song.trackCount, tracksBefore);
            EXPECT_EQ(literalOf(song.trackProperties), propertiesBefore);
        } else {
            EXPECT_EQ(track.code, 0);
            EXPECT_EQ(track.result.asInt(), tracksBefore + 1);
        }
        EXPECT_EQ(call("qxGetTrackCount", {object}).result.asInt(), song.trackCount);
        if (got.result.kind() == moa::kKindInteger) {
            EXPECT_EQ(got.result.asInt(), moa::kErrNoMemory);
            ranOut = true;
        } else {
            EXPECT_EQ(got.result.literal(), whole);
        }
        if (created.code == moa::kErrNoMemory) {
            EXPECT_EQ(literalOf(song.tracks), songBefore);
        } else {
            EXPECT_EQ(created.code, 0);
            EXPECT_NE(literalOf(song.tracks), songBefore);
        }
        if (signed_.code == moa::kErrNoMemory) {
            EXPECT_NE(literalOf(song.timeSignatureList), "VOID");
        } else {
            EXPECT_EQ(literalOf(song.timeSignatureList), "[[0, 3, 4]]");
        }
        install(song.timeSignatureList, "[]");
    }
    EXPECT_TRUE(ranOut);
    // A part list left past the last track by a failed create is taken by the next track.
    const int32_t lastTrack = song.trackCount;
    EXPECT_EQ(call("qxCreateTrack", {object}).result.asInt(), lastTrack + 1);
    EXPECT_EQ(call("qxCreatePart", {object, Value::integer(lastTrack + 1), position, part}).code,
              0);
    const std::string created =
        call("qxGetTrack", {object, Value::integer(lastTrack + 1)}).result.literal();
    EXPECT_NE(created.find("[2, 1, 1, 0]"), std::string::npos) << created;
    EXPECT_EQ(lists->ListCount(&song.trackProperties), song.trackCount);
    EXPECT_LE(lists->ListCount(&song.tracks), song.trackCount + 1);
}

}  // namespace
