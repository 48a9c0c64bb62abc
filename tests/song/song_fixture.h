// The sequencer linked into the test program (tests/support/linked_sequencer.h) and songs stated
// as literals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/value.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/test_support.h"

namespace song_test {

using host::Value;
using testing_support::lingo;

inline constexpr int32_t kBad = moa::kErrBadArgument;  // BadArgumentResult

inline host::Xtra& sequencer() {
    return testing_support::linkedXtra();
}

inline host::CallResult call(std::string_view method, const std::vector<Value>& args) {
    return sequencer().call(method, args);
}

inline Value newSong(int32_t tracks) {
    host::CallResult made = sequencer().newObject({Value::integer(tracks)});
    EXPECT_EQ(made.code, 0);
    return made.result;
}

// A song whose tracks are the literal [[part, ...], ...]; every part [position, events] is made
// with qxCreatePart, track by track, so the parts get IDs 1, 2, ... in that order.
inline Value songWith(const std::string& tracks) {
    const Value literal = lingo(tracks);
    Value song = newSong(literal.count());
    for (int32_t track = 1; track <= literal.count(); ++track) {
        const Value parts = literal.at(track);
        for (int32_t i = 1; i <= parts.count(); ++i) {
            const Value part = parts.at(i);
            EXPECT_EQ(
                call("qxCreatePart", {song, Value::integer(track), part.at(1), part.at(2)}).code,
                0);
        }
    }
    return song;
}

// What qxGetTrack gives, as a literal.
inline std::string track(const Value& song, int32_t number) {
    return call("qxGetTrack", {song, Value::integer(number)}).result.literal();
}

// Every track of the song, as the literal songWith takes.
inline std::string tracksOf(const Value& song) {
    const int32_t count = call("qxGetTrackCount", {song}).result.asInt();
    std::string text = "[";
    for (int32_t n = 1; n <= count; ++n)
        text += (n > 1 ? ", " : "") + track(song, n);
    return text + "]";
}

}  // namespace song_test
