// libFuzzer target for the MIDI file reader: each input is written to a file and loaded into one
// song through qxOpenSMF in the in-process host, the way a script loads a file. The song is then
// read back through the getters and must still be a well-formed song. Any violation aborts, so
// libFuzzer keeps the input as a crash.
//
// One host and one song serve the whole run: destroying the Xtra's own instance would end the
// process, and a fresh song per input would only measure instance creation.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "frame/script_object.h"
#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"
#include "host/xtra.h"
#include "song/song_state.h"
#include "tests/support/fuzz_song.h"

namespace {

using host::CallResult;
using host::Value;

constexpr int32_t kRead = 0;
constexpr int32_t kMissing = 1;
constexpr int32_t kNotMidi = 4;
constexpr int32_t kBad = moa::kErrBadArgument;  // BadArgumentResult

// The run filters every other controller group, so that a load both drops and keeps
// controllers: modulation, foot, data entry, balance, expression, effect 2, portamento on/off,
// soft pedal and hold 2.
constexpr int32_t kFilterMask = 0x15555;
bool isDroppedController(int32_t controller) {
    switch (controller) {
        case 0:  // bank selects become track properties
        case 32:
        case 1:
        case 33:
        case 4:
        case 36:
        case 6:
        case 38:
        case 8:
        case 40:
        case 11:
        case 43:
        case 13:
        case 45:
        case 65:
        case 67:
        case 69:
            return true;
        default:
            return false;
    }
}

struct Harness : testing_support::FuzzSong {
    int fileObjects = 0;     // host file and stream objects alive between inputs
    int64_t heapValues = 0;  // host values alive while the song is empty
};

Harness* harness = nullptr;

[[noreturn]] void fail(const std::string& what) {
    testing_support::fuzzFailure("smf_reader_fuzzer", what);
}

CallResult call(std::string_view method, const std::vector<Value>& args) {
    return harness->sequencer->call(method, args);
}

// A method's integer answer; anything else is a fault.
int32_t intOf(std::string_view method, const CallResult& answer) {
    if (answer.code != 0 || answer.result.kind() != moa::kKindInteger)
        fail(std::string(method) + " answered " + std::to_string(answer.code) + ", " +
             answer.result.literal().substr(0, 200));
    return answer.result.asInt();
}

bool isIntegerList(const Value& list, int32_t count) {
    if (list.kind() != moa::kKindList || list.count() != count) return false;
    for (int32_t i = 1; i <= count; ++i)
        if (list.at(i).kind() != moa::kKindInteger) return false;
    return true;
}

song::SongState& stateOf(const Value& object) {
    auto* body = dynamic_cast<host::XtraObject*>(object.asObject());
    if (body == nullptr) fail("the song is not a child object");
    return song::songOf(static_cast<frame::ScriptObject*>(body->script())->instance());
}

// The song's own lists agree with its track count, and every track is a part list beside a
// property list.
void checkSongLists(int32_t tracks) {
    engine::EngineLockGuard lock;
    const song::SongState& state = stateOf(harness->song);
    const Value partLists = Value::borrow(state.tracks);
    const Value properties = Value::borrow(state.trackProperties);
    if (state.trackCount != tracks || partLists.count() != tracks || properties.count() != tracks)
        fail("qxGetTrackCount " + std::to_string(tracks) + ", trackCount " +
             std::to_string(state.trackCount) + ", tracks " + std::to_string(partLists.count()) +
             ", trackProperties " + std::to_string(properties.count()));
    for (int32_t t = 1; t <= tracks; ++t) {
        if (partLists.at(t).kind() != moa::kKindList)
            fail("track " + std::to_string(t) + " is " + partLists.at(t).literal());
        if (properties.at(t).kind() != moa::kKindPropList)
            fail("properties of track " + std::to_string(t) + " are " + properties.at(t).literal());
    }
}

// One track as a load leaves it: at most one part, at the song's start, whose events are channel
// messages on the track's channel, no later than the last event tick, notes with lengths that
// are not negative. Only the last track may be without a part: a file ending in chunks of meta
// events only, where the track keeps the channel it was made with, or a load that failed in the
// track's chunk, which may have set the channel already.
void checkTrack(int32_t t, int32_t tracks, int32_t lastEventTick, bool loaded) {
    const std::string where = "track " + std::to_string(t) + ": ";
    const Value trackNumber = Value::integer(t);
    const CallResult parts = call("qxGetTrack", {harness->song, trackNumber});
    if (parts.code != 0 || parts.result.kind() != moa::kKindList)
        fail(where + "qxGetTrack answered " + parts.result.literal().substr(0, 200));
    const int32_t channel =
        intOf("qxGetTrackChannel", call("qxGetTrackChannel", {harness->song, trackNumber}));
    const int32_t program =
        intOf("qxGetTrackInstrument", call("qxGetTrackInstrument", {harness->song, trackNumber}));
    const CallResult name = call("qxGetTrackName", {harness->song, trackNumber});
    if (name.code != 0 || name.result.kind() != moa::kKindString ||
        name.result.asString().size() > 255)
        fail(where + "qxGetTrackName answered " + name.result.literal().substr(0, 300));
    if (program < 0 || program > 255) fail(where + "program " + std::to_string(program));

    const int32_t partCount = parts.result.count();
    if (partCount == 0) {
        if (t != tracks) fail(where + "no part, but not the last track");
        if (loaded && channel != t) fail(where + "no part, yet channel " + std::to_string(channel));
        return;
    }
    if (partCount != 1) fail(where + std::to_string(partCount) + " parts");
    if (channel < 2 || channel > 16) fail(where + "channel " + std::to_string(channel));

    const Value part = parts.result.at(1);
    if (part.kind() != moa::kKindList || part.count() != 2 ||
        part.at(1).literal() != "[0, 1, 1, 0]" || part.at(2).kind() != moa::kKindList)
        fail(where + "part " + part.literal().substr(0, 200));
    const Value events = part.at(2);
    for (int32_t e = 1; e <= events.count(); ++e) {
        const Value event = events.at(e);
        const bool pressure = isIntegerList(event, 4);
        if (!pressure && !isIntegerList(event, 5))
            fail(where + "event " + std::to_string(e) + " is " + event.literal().substr(0, 200));
        const int32_t tick = event.at(1).asInt();
        const int32_t status = event.at(2).asInt();
        const int32_t data1 = event.at(3).asInt();
        const int32_t data2 = event.at(4).asInt();
        const int32_t kind = status >> 4;
        const bool kindFits =
            pressure ? kind == 0xD
                     : (kind == 0x8 || kind == 0x9 || kind == 0xA || kind == 0xB || kind == 0xE);
        const bool bytesFit =
            data1 >= 0 && data1 <= 255 && data2 >= 0 && data2 <= 255 && (!pressure || data2 == 0);
        const int32_t length = pressure ? 0 : event.at(5).asInt();
        const bool lengthFits = kind == 0x9 ? length >= 0 && data2 != 0 : length == 0;
        const bool kept = kind != 0xB || !isDroppedController(data1);
        if (!kindFits || !bytesFit || !lengthFits || !kept || (status & 0x0F) != channel - 1 ||
            tick > lastEventTick)
            fail(where + "event " + std::to_string(e) + " " + event.literal() + " on channel " +
                 std::to_string(channel) + ", last event tick " + std::to_string(lastEventTick));
    }
}

void checkSongEntries() {
    const CallResult tempos = call("qxGetTempoList", {harness->song});
    if (tempos.code != 0 || tempos.result.kind() != moa::kKindList)
        fail("qxGetTempoList answered " + tempos.result.literal().substr(0, 200));
    for (int32_t i = 1; i <= tempos.result.count(); ++i) {
        const Value entry = tempos.result.at(i);
        if (!isIntegerList(entry, 2) || entry.at(2).asInt() < 0)
            fail("tempo entry " + entry.literal().substr(0, 200));
    }
    const CallResult signatures = call("qxGetTimeSignList", {harness->song});
    if (signatures.code != 0 || signatures.result.kind() != moa::kKindList)
        fail("qxGetTimeSignList answered " + signatures.result.literal().substr(0, 200));
    for (int32_t i = 1; i <= signatures.result.count(); ++i) {
        const Value entry = signatures.result.at(i);
        if (!isIntegerList(entry, 3))
            fail("time signature entry " + entry.literal().substr(0, 200));
        const int32_t numerator = entry.at(2).asInt();
        const int32_t denominator = entry.at(3).asInt();
        // A denominator is a power of two that fits a byte, or 0 once the shift leaves the byte.
        if (numerator < 0 || numerator > 255 || denominator < 0 || denominator > 128 ||
            (denominator & (denominator - 1)) != 0)
            fail("time signature entry " + entry.literal());
    }
}

void walkSong(bool loaded) {
    const int32_t tracks = intOf("qxGetTrackCount", call("qxGetTrackCount", {harness->song}));
    if (tracks < 0) fail("track count " + std::to_string(tracks));
    checkSongLists(tracks);
    const int32_t lastEventTick =
        intOf("qxGetLastEvent", call("qxGetLastEvent", {harness->song, Value::symbol("ticks")}));
    for (int32_t t = 1; t <= tracks; ++t)
        checkTrack(t, tracks, lastEventTick, loaded);
    const CallResult beyond = call("qxGetTrack", {harness->song, Value::integer(tracks + 1)});
    if (beyond.code != 0 || beyond.result.kind() != moa::kKindInteger ||
        beyond.result.asInt() != kBad)
        fail("qxGetTrack beyond the last track answered " + beyond.result.literal().substr(0, 200));
    checkSongEntries();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    harness = new Harness;  // never deleted: see the top of the file
    testing_support::openFuzzSong(harness, "smf_reader_fuzzer", "quill-smf-fuzz");
    if (call("vnmFilterEvents", {Value::integer(1), Value::integer(kFilterMask)}).code != 0)
        fail("vnmFilterEvents failed");
    // The first load starts the engine; what it leaves alive stays for the run.
    call("qxOpenSMF", {harness->song, Value::string(harness->missing)});
    harness->fileObjects = host::Host::liveFileObjects();
    harness->heapValues = Value::liveHeapValues();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!testing_support::writeFuzzInput(harness->path, data, size))
        fail("cannot write " + harness->path);
    testing_support::resetReaderCarryOver();
    const int32_t result =
        intOf("qxOpenSMF", call("qxOpenSMF", {harness->song, Value::string(harness->path)}));
    if (result != kRead && result != kNotMidi) fail("qxOpenSMF gave " + std::to_string(result));
    if (host::Host::liveFileObjects() != harness->fileObjects)
        fail("the load left " + std::to_string(host::Host::liveFileObjects()) +
             " file objects alive, not " + std::to_string(harness->fileObjects));
    walkSong(result == kRead);

    // Emptying the song gives back what the load took, so that an input's allocations and frees
    // balance and libFuzzer's leak check stays quiet unless something really leaks.
    const int32_t emptied =
        intOf("qxOpenSMF", call("qxOpenSMF", {harness->song, Value::string(harness->missing)}));
    if (emptied != kMissing) fail("a missing file gave " + std::to_string(emptied));
    if (intOf("qxGetTrackCount", call("qxGetTrackCount", {harness->song})) != 0)
        fail("a missing file left tracks in the song");
    // Every host value the load and the getters made is gone again: one reference too many
    // shows here at once, whatever the leak checker makes of it.
    if (Value::liveHeapValues() != harness->heapValues)
        fail(std::to_string(Value::liveHeapValues() - harness->heapValues) +
             " host values outlived the input");
    return 0;
}
