// The device layer and the live MIDI methods through Lingo calls, on the in-process backend:
// output numbering, the send path, the receive path with its ring, thru, volumes, the
// controller filter of a file load and the input notifier.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "playback/channel_setup.h"
#include "tests/playback/live_midi_fixture.h"

namespace live_test {
namespace {

struct Endpoints {
    Destination first;
    Destination second;
    Source keyboard;
};

Endpoints& endpoints() {
    static Endpoints made{addDestination("Quill Test Out A"), addDestination("Quill Test Out B"),
                          addSource("Quill Test Keyboard")};
    return made;
}

std::atomic<int> handlerCalls{0};

Engine& engine() {
    return engineWith([] {
        setEngineEnvironment();
        endpoints();
    });
}

host::CallResult call(std::string_view method, const std::vector<Value>& args = {}) {
    Engine& e = engine();
    static const bool handlerSet = [&e] {
        e.host->setHandler("qxMIDIInWaiting", [](const std::vector<Value>&) {
            handlerCalls.fetch_add(1);
            return Value();
        });
        return true;
    }();
    (void)handlerSet;
    return e.xtra->call(method, args);
}

Value integer(int32_t number) {
    return Value::integer(number);
}

int32_t outputNumber(const std::string& name) {
    const Value list = call("qxGetOutputList").result;
    for (int32_t i = 1; i <= list.count(); ++i) {
        if (list.at(i).asString() == name) return i;
    }
    ADD_FAILURE() << "no output named " << name << " in " << list.literal();
    return 0;
}

// Every test starts from the same live state: the first destination selected, both volumes at
// 100, thru and input waiting off, nothing recorded, nothing received.
class LiveMidi : public ::testing::Test {
  protected:
    void SetUp() override {
        call("qxSetOutput", {integer(outputNumber("Quill Test Out A"))});
        call("vnmSetOutputVolume", {integer(100)});
        call("vnmSetInputVolume", {integer(100)});
        call("qxSetMIDIThruState", {integer(0)});
        call("qxSendInputWaiting", {integer(0)});
        call("qxFlushMIDIIn");
        call("qxPanic");  // nothing sounds when a test starts
        clearReceived(endpoints().first);
        clearReceived(endpoints().second);
    }

    // What qxGetMIDIIn returns until it returns 0, as literals.
    static std::vector<std::string> readInput() {
        std::vector<std::string> entries;
        for (int i = 0; i < 2000; ++i) {
            const Value entry = call("qxGetMIDIIn").result;
            if (entry.kind() != moa::kKindList) {
                EXPECT_EQ(entry.literal(), "0");
                break;
            }
            entries.push_back(entry.literal());
        }
        return entries;
    }

    // The message part of each entry (status, data1, data2), without the tick.
    static std::vector<Bytes> readMessages() {
        std::vector<Bytes> messages;
        for (int i = 0; i < 2000; ++i) {
            const Value entry = call("qxGetMIDIIn").result;
            if (entry.kind() != moa::kKindList) break;
            messages.push_back({static_cast<uint8_t>(entry.at(2).asInt()),
                                static_cast<uint8_t>(entry.at(3).asInt()),
                                static_cast<uint8_t>(entry.at(4).asInt())});
        }
        return messages;
    }
};

TEST_F(LiveMidi, OutputsAreNumberedSynthesizerFirst) {
    EXPECT_EQ(call("qxGetOutputList").result.literal(),
              "[\"Internal Synthesizer\", \"Quill Test Out A\", \"Quill Test Out B\"]");
    EXPECT_EQ(call("vnmGetNumInputs").result.literal(), "1");
}

TEST_F(LiveMidi, SendScalesNoteVelocitiesAndSendsEachStatusWithItsLength) {
    struct Case {
        int32_t volume;
        const char* message;
        Bytes sent;  // empty: nothing reaches the destination
    };
    const Case cases[] = {
        {50, "[144, 60, 100]", {0x90, 60, 50}},
        {0, "[144, 60, 100]", {0x90, 60, 1}},  // never a velocity-0 note-on
        {50, "[144, 60, 0]", {0x90, 60, 0}},
        {50, "[128, 60, 64]", {0x80, 60, 32}},
        {50, "[145, 60, 3]", {0x91, 60, 1}},   // 1.5 truncates to 1
        {0, "[176, 7, 100]", {0xB0, 7, 100}},  // controllers are not scaled
        {0, "[160, 60, 100]", {0xA0, 60, 100}},
        {100, "[192, 5]", {0xC0, 5}},
        {100, "[208, 40, 99]", {0xD0, 40}},
        {100, "[224, 0, 64]", {0xE0, 0, 64}},
        {100, "[144, 60]", {0x90, 60, 0}},  // a missing data byte counts as 0
        {100, "[243, 3]", {0xF3, 3}},
        {100, "[242, 1, 2]", {0xF2, 1, 2}},
        {100, "[248, 1, 2]", {0xF8}},
        {100, "[]", {}},
        {100, "[60, 1, 2]", {}},  // data bytes without a status are no message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " at volume " + std::to_string(c.volume));
        call("vnmSetOutputVolume", {integer(c.volume)});
        clearReceived(endpoints().first);
        EXPECT_EQ(call("qxSendMIDI", {lingo(c.message)}).result.literal(), "0");
        const std::vector<Bytes> got = received(endpoints().first);
        if (c.sent.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, std::vector<Bytes>{c.sent});
        }
    }
    EXPECT_TRUE(received(endpoints().second).empty());
}

TEST_F(LiveMidi, SelectingAnOutputSilencesTheOldOneAndResendsTheProgram) {
    const int32_t second = outputNumber("Quill Test Out B");
    // A note sounding on the old output gets its own note-off before the channel messages.
    call("qxSendMIDI", {lingo("[146, 60, 100]")});
    clearReceived(endpoints().first);
    call("qxSetOutput", {integer(second)});
    const std::vector<Bytes> old = received(endpoints().first);
    ASSERT_EQ(old.size(), 33u);
    EXPECT_EQ(old[0], (Bytes{0x82, 60, 0}));
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(old[1 + 2 * channel], (Bytes{static_cast<uint8_t>(0xB0 | channel), 123, 0}));
        EXPECT_EQ(old[2 + 2 * channel], (Bytes{static_cast<uint8_t>(0xB0 | channel), 121, 0}));
    }
    const std::vector<Bytes> fresh = received(endpoints().second);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].size(), 2u);
    EXPECT_EQ(fresh[0][0], 0xC0);

    // The selected output once more: no notes-off, no program change.
    clearReceived(endpoints().first);
    clearReceived(endpoints().second);
    call("qxSetOutput", {integer(second)});
    EXPECT_TRUE(received(endpoints().first).empty());
    EXPECT_TRUE(received(endpoints().second).empty());
}

TEST_F(LiveMidi, OutputNumbersOutOfRangeDeselect) {
    for (int32_t number : {0, 4, -1, 99}) {
        SCOPED_TRACE(number);
        call("qxSetOutput", {integer(outputNumber("Quill Test Out A"))});
        clearReceived(endpoints().first);
        EXPECT_EQ(call("qxSetOutput", {integer(number)}).result.literal(), "0");
        EXPECT_EQ(received(endpoints().first).size(), 32u);  // the notes-off before leaving
        call("qxSendMIDI", {lingo("[144, 60, 100]")});
        EXPECT_EQ(received(endpoints().first).size(), 32u);
        EXPECT_TRUE(received(endpoints().second).empty());
        // Deselecting again when nothing is selected does nothing.
        call("qxSetOutput", {integer(0)});
        EXPECT_EQ(received(endpoints().first).size(), 32u);
    }
}

TEST_F(LiveMidi, ProgramOfAChannelOneTrackReachesTheOutputAndFollowsItsChanges) {
    const Value song = engine().xtra->newObject({integer(2)}).result;  // tracks on channels 1, 2
    EXPECT_EQ(call("qxSetTrackInstrument", {song, integer(1), integer(17)}).code, 0);
    EXPECT_EQ(received(endpoints().first), (std::vector<Bytes>{{0xC0, 17}}));
    // A track on channel 2 gets its program at playback start, not now.
    EXPECT_EQ(call("qxSetTrackInstrument", {song, integer(2), integer(30)}).code, 0);
    EXPECT_EQ(received(endpoints().first).size(), 1u);
    // The next output hears the channel-1 program right after it is selected.
    call("qxSetOutput", {integer(outputNumber("Quill Test Out B"))});
    EXPECT_EQ(received(endpoints().second), (std::vector<Bytes>{{0xC0, 17}}));
}

// Where the reader keeps a file's channel 1 (the quill command), channel 1 is the song's like
// any other: an output chosen while the song plays gets the song's whole set-up, as qxPlay sent
// it. Elsewhere the output gets the live channel-1 program only.
TEST_F(LiveMidi, AnOutputChosenWhileASongPlaysGetsItsSetUpWhereChannelOneIsKept) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "channel 1 kept" : "channel 1 on 16");
        {
            engine::EngineLockGuard lock;
            engine::ownFileReader().keepsChannelOne = kept;
        }
        call("qxSetOutput", {integer(outputNumber("Quill Test Out A"))});
        const Value song = engine().xtra->newObject({integer(2)}).result;  // channels 1 and 2
        call("qxSetTrackInstrument", {song, integer(1), integer(17)});
        call("qxSetTrackInstrument", {song, integer(2), integer(40)});
        call("qxSetTrackVolume", {song, integer(2), integer(90)});
        call("qxCreatePart",
             {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[[38400, 144, 60, 100, 480]]")});
        clearReceived(endpoints().first);
        call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
        const std::vector<Bytes> setUp = received(endpoints().first);
        ASSERT_EQ(setUp,
                  (std::vector<Bytes>{{0xC0, 17}, {0xB0, 7, 127}, {0xC1, 40}, {0xB1, 7, 90}}));
        ASSERT_TRUE(eventually([] { return call("qxGetState").result.asInt() == 1; }));
        clearReceived(endpoints().second);
        call("qxSetOutput", {integer(outputNumber("Quill Test Out B"))});
        const std::vector<Bytes> programOnly = {{0xC0, 17}};
        EXPECT_EQ(received(endpoints().second), kept ? setUp : programOnly);
        EXPECT_TRUE(eventually([&] {
            call("qxStop", {song});
            return call("qxGetState").result.asInt() == 0;
        }));
        EXPECT_TRUE(eventually([] {
            const std::vector<Bytes> got = received(endpoints().second);
            return !got.empty() && got.back() == Bytes{0xBF, 121, 0};
        }));
    }
    engine::EngineLockGuard lock;
    engine::ownFileReader().keepsChannelOne = false;
}

TEST_F(LiveMidi, TrackVolumeIsSentAtOnceOnlyWhilePlaying) {
    const Value song = engine().xtra->newObject({integer(1)}).result;
    // One note far ahead keeps the song playing for the whole test (played from the song's
    // start: from the first event, the note would sound at once and the song end).
    ASSERT_EQ(call("qxCreatePart",
                   {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[[38400, 144, 60, 100, 480]]")})
                  .code,
              0);
    auto volumeMessages = [] {
        std::vector<Bytes> found;
        for (const Bytes& message : received(endpoints().first)) {
            if (message.size() == 3 && message[0] == 0xB0 && message[1] == 7)
                found.push_back(message);
        }
        return found;
    };
    EXPECT_EQ(call("qxSetTrackVolume", {song, integer(1), integer(80)}).code, 0);
    EXPECT_TRUE(volumeMessages().empty());

    call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    ASSERT_TRUE(eventually([] { return call("qxGetState").result.asInt() == 1; }));
    clearReceived(endpoints().first);
    EXPECT_EQ(call("qxSetTrackVolume", {song, integer(1), integer(90)}).code, 0);
    EXPECT_EQ(volumeMessages(), (std::vector<Bytes>{{0xB0, 7, 90}}));
    // A stop while the transport is still starting is ignored, so stop until it takes; then
    // wait for the player's notes-off, which must not spill into the next test.
    clearReceived(endpoints().first);
    EXPECT_TRUE(eventually([&] {
        call("qxStop", {song});
        return call("qxGetState").result.asInt() == 0;
    }));
    EXPECT_TRUE(eventually([] {
        const std::vector<Bytes> got = received(endpoints().first);
        return !got.empty() && got.back() == Bytes{0xBF, 121, 0};
    }));
}

TEST_F(LiveMidi, ThePlayingSongsChannelSetUpIsSentAgainAsItStandsNow) {
    const Value song = engine().xtra->newObject({integer(2)}).result;  // channels 1 and 2
    call("qxSetTrackInstrument", {song, integer(1), integer(17)});
    call("qxSetTrackInstrument", {song, integer(2), integer(30)});
    call("qxSetTrackVolume", {song, integer(2), integer(70)});
    ASSERT_EQ(call("qxCreatePart",
                   {song, integer(1), lingo("[0, 1, 1, 0]"), lingo("[[38400, 144, 60, 100, 480]]")})
                  .code,
              0);
    const auto resend = [] {
        clearReceived(endpoints().first);
        engine::EngineLockGuard lock;
        playback::resendChannelSetup();
    };
    resend();
    EXPECT_TRUE(received(endpoints().first).empty());  // nothing plays

    call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    // What the song changed since its start counts: a bank and a program on channel 2.
    call("qxSendMIDI", {lingo("[177, 0, 5]")});
    call("qxSendMIDI", {lingo("[193, 50]")});
    resend();
    EXPECT_EQ(
        received(endpoints().first),
        (std::vector<Bytes>{{0xC0, 17}, {0xB0, 7, 127}, {0xB1, 0, 5}, {0xC1, 50}, {0xB1, 7, 70}}));
    EXPECT_TRUE(eventually([&] {
        call("qxStop", {song});
        return call("qxGetState").result.asInt() == 0;
    }));
    EXPECT_TRUE(eventually([] {
        const std::vector<Bytes> got = received(endpoints().first);
        return !got.empty() && got.back() == Bytes{0xBF, 121, 0};
    }));
}

TEST_F(LiveMidi, OnlyNotesAndTheSustainPedalAreRecorded) {
    call("qxSendInputWaiting", {integer(1)});
    struct Case {
        const char* what;
        Bytes packet;
        std::vector<Bytes> recorded;
    };
    const Case cases[] = {
        {"note on and off", {0x90, 60, 100, 0x80, 60, 64}, {{0x90, 60, 100}, {0x80, 60, 64}}},
        {"sustain pedal", {0xB3, 64, 127}, {{0xB3, 64, 127}}},
        {"modulation wheel", {0xB0, 1, 64}, {}},
        {"other channel messages", {0xC0, 5, 0xD0, 9, 0xE0, 0, 64, 0xA0, 60, 9}, {}},
        {"running status is not followed", {0x90, 60, 100, 62, 100}, {{0x90, 60, 100}}},
        {"system exclusive, then a note", {0xF0, 0x7E, 1, 2, 0xF7, 0x99, 36, 90}, {{0x99, 36, 90}}},
        {"system common and real time", {0xF2, 1, 2, 0xF1, 3, 0xF8, 0x90, 61, 1}, {{0x90, 61, 1}}},
        {"data bytes where a status belongs", {5, 6, 7, 0x90, 62, 2}, {{0x90, 62, 2}}},
        {"a note cut short", {0x90, 60}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inject(endpoints().keyboard, c.packet, nowNs());
        EXPECT_EQ(readMessages(), c.recorded);
    }
}

TEST_F(LiveMidi, RingGivesTheOldestFirstAndOnlyWhileInputWaitingIsOn) {
    inject(endpoints().keyboard, {0x90, 60, 100}, nowNs());
    inject(endpoints().keyboard, {0x90, 64, 90}, nowNs());
    EXPECT_EQ(call("qxGetMIDIIn").result.literal(), "0");  // waiting is off: the entries stay
    call("qxSendInputWaiting", {integer(1)});
    EXPECT_EQ(readMessages(), (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 64, 90}}));

    inject(endpoints().keyboard, {0x90, 67, 80}, nowNs());
    EXPECT_EQ(call("qxFlushMIDIIn").result.literal(), "0");
    EXPECT_TRUE(readMessages().empty());
}

TEST_F(LiveMidi, TimeStampsCountTicksAt120BpmFromTheEngineStart) {
    call("qxSendInputWaiting", {integer(1)});
    const uint64_t startMs = engine::instance().lifetime.startMs;
    inject(endpoints().keyboard, {0x90, 60, 100}, (startMs + 1000) * 1000000u);
    inject(endpoints().keyboard, {0x80, 60, 0}, (startMs + 2500) * 1000000u + 999999u);
    EXPECT_EQ(readInput(), (std::vector<std::string>{"[960, 144, 60, 100]", "[2400, 128, 60, 0]"}));
}

TEST_F(LiveMidi, AFullRingKeepsTheNewest1023) {
    for (int i = 0; i < 1025; ++i) {
        inject(endpoints().keyboard,
               {0x90, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(1 + (i >> 7))}, nowNs());
    }
    call("qxSendInputWaiting", {integer(1)});
    const std::vector<Bytes> messages = readMessages();
    ASSERT_EQ(messages.size(), 1023u);
    for (size_t k = 0; k < messages.size(); ++k) {
        const int i = static_cast<int>(k) + 2;  // the two oldest were dropped
        ASSERT_EQ(messages[k],
                  (Bytes{0x90, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(1 + (i >> 7))}))
            << "entry " << k;
    }
}

TEST_F(LiveMidi, ThruEchoesAtTheInputVolumeAndRecordsTheReceivedVelocity) {
    call("qxSetMIDIThruState", {integer(1)});
    call("vnmSetInputVolume", {integer(50)});
    call("vnmSetOutputVolume", {integer(10)});  // the echo does not take the output volume
    call("qxSendInputWaiting", {integer(1)});
    inject(endpoints().keyboard, {0x90, 60, 100, 0xB0, 1, 30, 0xB0, 64, 127, 0x80, 60, 1}, nowNs());
    EXPECT_EQ(received(endpoints().first),
              (std::vector<Bytes>{{0x90, 60, 50}, {0xB0, 64, 127}, {0x80, 60, 1}}));
    EXPECT_EQ(readMessages(),
              (std::vector<Bytes>{{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 1}}));

    call("qxSetMIDIThruState", {integer(0)});
    clearReceived(endpoints().first);
    inject(endpoints().keyboard, {0x90, 60, 100}, nowNs());
    EXPECT_TRUE(received(endpoints().first).empty());
}

TEST_F(LiveMidi, VolumesAreClampedPercentages) {
    struct Case {
        const char* setter;
        Value value;
        const char* getter;
        const char* expected;
    };
    const Case cases[] = {
        {"vnmSetOutputVolume", integer(150), "vnmGetOutputVolume", "100.0000"},
        {"vnmSetInputVolume", integer(-5), "vnmGetInputVolume", "0.0000"},
        {"vnmSetOutputVolume", Value::floating(12.5), "vnmGetOutputVolume", "12.5000"},
        {"vnmSetInputVolume", Value::string("loud"), "vnmGetInputVolume", "0.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setter) + " " + c.value.literal());
        EXPECT_EQ(call(c.setter, {c.value}).result.literal(), "0");
        EXPECT_EQ(call(c.getter).result.literal(), c.expected);
    }
}

// Counts the controller events with the given numbers in every track of the song.
int countControllers(const Value& song, std::initializer_list<int> numbers) {
    int found = 0;
    const int32_t tracks = call("qxGetTrackCount", {song}).result.asInt();
    for (int32_t t = 1; t <= tracks; ++t) {
        const Value parts = call("qxGetTrack", {song, integer(t)}).result;
        for (int32_t p = 1; p <= parts.count(); ++p) {
            const Value events = parts.at(p).at(2);
            for (int32_t e = 1; e <= events.count(); ++e) {
                const Value event = events.at(e);
                if ((event.at(2).asInt() & 0xF0) != 0xB0) continue;
                for (int number : numbers)
                    found += event.at(3).asInt() == number ? 1 : 0;
            }
        }
    }
    return found;
}

TEST_F(LiveMidi, FilteredControllerGroupsAreLeftOutOfAFileLoad) {
    if (!testing_support::sharedMidiAvailable()) GTEST_SKIP() << "no shared MIDI files";
    const Value song = engine().xtra->newObject({integer(1)}).result;
    const Value path =
        Value::string(testing_support::sharedMidi("avgvst-bach-bwv1007-prelude.mid"));

    call("vnmFilterEvents", {integer(1), integer(32)});
    call("qxOpenSMF", {song, path});
    EXPECT_EQ(countControllers(song, {7, 39}), 0);
    EXPECT_GT(countControllers(song, {10}), 0);  // other groups stay

    call("vnmFilterEvents", {integer(0), integer(32)});
    call("qxOpenSMF", {song, path});
    EXPECT_GT(countControllers(song, {7}), 0);
}

TEST_F(LiveMidi, TheHandlerIsCalledWhileInputWaits) {
    call("qxSendInputWaiting", {integer(1)});
    pause(50);
    handlerCalls = 0;
    pause(100);
    EXPECT_EQ(handlerCalls.load(), 0);  // nothing waits yet

    // Read empty: the calls stop.
    inject(endpoints().keyboard, {0x90, 60, 100}, nowNs());
    EXPECT_TRUE(eventually([] { return handlerCalls.load() >= 2; }));  // again on every pass
    readMessages();
    pause(100);
    int settled = handlerCalls.load();
    pause(200);
    EXPECT_EQ(handlerCalls.load(), settled);

    // Flushed: the calls stop.
    inject(endpoints().keyboard, {0x90, 62, 100}, nowNs());
    EXPECT_TRUE(eventually([&] { return handlerCalls.load() > settled; }));
    call("qxFlushMIDIIn");
    pause(100);
    settled = handlerCalls.load();
    pause(200);
    EXPECT_EQ(handlerCalls.load(), settled);

    // Notification off: no calls though input waits.
    call("qxSendInputWaiting", {integer(0)});
    inject(endpoints().keyboard, {0x90, 64, 100}, nowNs());
    pause(100);
    settled = handlerCalls.load();
    pause(200);
    EXPECT_EQ(handlerCalls.load(), settled);
}

}  // namespace
}  // namespace live_test
