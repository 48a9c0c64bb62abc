// The sequencer linked into the test program (tests/support/linked_sequencer.h), small MIDI files
// built from bytes, and a song record made by the test itself for the reader's and tempo's inner
// state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_values.h"
#include "host/host.h"
#include "host/value.h"
#include "song/song_operations.h"
#include "song/song_state.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/test_support.h"
#include "timebase/timebase_methods.h"

namespace timebase_test {

using host::Value;
using testing_support::lingo;
using Bytes = std::vector<uint8_t>;

inline host::Host& theHost() {
    return *testing_support::linkedSequencer().host;
}

inline host::Xtra& sequencer() {
    return testing_support::linkedXtra();
}

inline host::CallResult call(std::string_view method, const std::vector<Value>& args) {
    return sequencer().call(method, args);
}

inline Value newSong(int32_t tracks = 0) {
    host::CallResult made = sequencer().newObject({Value::integer(tracks)});
    EXPECT_EQ(made.code, 0);
    return made.result;
}

// --- MIDI files as bytes ---------------------------------------------------------------------

inline Bytes vlq(uint32_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    return groups;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes bigEndian32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

inline Bytes header(uint16_t division, uint16_t format = 1, uint16_t tracks = 1) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            static_cast<uint8_t>(format >> 8),
            static_cast<uint8_t>(format),
            static_cast<uint8_t>(tracks >> 8),
            static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8),
            static_cast<uint8_t>(division)};
}

// A track chunk around its events (delta times included in events).
inline Bytes chunk(const Bytes& events) {
    return cat({{'M', 'T', 'r', 'k'}, bigEndian32(static_cast<uint32_t>(events.size())), events});
}

inline Bytes file(uint16_t division, const std::vector<Bytes>& events) {
    Bytes all = header(division, 1, static_cast<uint16_t>(events.size()));
    for (const Bytes& e : events)
        all = cat({all, chunk(e)});
    return all;
}

inline Bytes endOfTrack() {
    return {0x00, 0xFF, 0x2F, 0x00};
}

inline Bytes trackName(const std::string& name, uint32_t delta = 0) {
    Bytes meta = cat({vlq(delta), {0xFF, 0x03}, vlq(static_cast<uint32_t>(name.size()))});
    meta.insert(meta.end(), name.begin(), name.end());
    return meta;
}

// A folder of its own for the files of this test program.
inline std::string tempPath(const std::string& name) {
    static const std::string folder = [] {
        std::string pattern = "/tmp/quill-timebase-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return folder + "/" + name;
}

inline std::string writeFile(const Bytes& bytes, const std::string& name = "song.mid") {
    const std::string path = tempPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

// --- A song record of the test's own, for what Lingo cannot see --------------------------------

class StandaloneSong {
  public:
    StandaloneSong() {
        host::Host& host = theHost();
        state_.base.header.callback = host.callback();
        state_.base.header.allocator = host.allocator();
        EXPECT_EQ(frame::acquireInstanceServices(state_.base), 0);
        song::initSongFields(state_);
    }
    ~StandaloneSong() {
        song::releaseSongFields(state_);
        frame::releaseInstanceServices(state_.base);
    }
    StandaloneSong(const StandaloneSong&) = delete;
    StandaloneSong& operator=(const StandaloneSong&) = delete;

    song::SongState& state() { return state_; }
    frame::InstanceRecord& instance() { return state_.base; }

    // Calls a handler with the song as argument 1; returns the Lingo result.
    Value call(moa::HostResult (*handler)(frame::InstanceRecord&, moa::CallRecord&),
               std::vector<Value> args = {}, moa::HostResult* code = nullptr) {
        std::vector<moa::LingoValue> abi;
        abi.push_back(moa::LingoValue{0});  // the song object itself; handlers do not read it
        for (const Value& a : args)
            abi.push_back(a.toAbi());
        moa::CallRecord record{0, moa::LingoValue{0}, static_cast<int32_t>(abi.size()), abi.data()};
        const moa::HostResult result = handler(state_.base, record);
        if (code != nullptr) *code = result;
        for (moa::LingoValue& v : abi) {
            if (v.bits != 0) state_.base.values->ReleaseValue(&v);
        }
        return Value::adopt(record.result);
    }

    int32_t open(const Bytes& bytes) {
        return call(&timebase::qxOpenSMF, {Value::string(writeFile(bytes))}).asInt();
    }

    std::string tracks() const { return Value::borrow(state_.tracks).literal(); }
    std::string properties() const { return Value::borrow(state_.trackProperties).literal(); }
    std::string tempos() const { return Value::borrow(state_.tempoList).literal(); }
    std::string timeSignatures() const { return Value::borrow(state_.timeSignatureList).literal(); }
    // The event list of the first part of track n.
    std::string events(int32_t track) const {
        return Value::borrow(state_.tracks).at(track).at(1).at(2).literal();
    }
    Value property(int32_t track, const char* key) const {
        return Value::borrow(state_.trackProperties).at(track).getProp(Value::symbol(key));
    }

  private:
    song::SongState state_{};
};

}  // namespace timebase_test
