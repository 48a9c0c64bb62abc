// What quill play's keys do, heard by a JACK peer that records everything the program sends
// (jack_midi_dump) while the program runs on a pseudo-terminal: a pause leaves nothing sounding
// and resumes where it was, the arrows move a bar by the song's own bars, m switches the clicks
// on and off, q quits; the status line says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/rising_song.h"
#include "tests/platform/jack_server.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using testing_support::kRisingFirstPitch;
using testing_support::Terminal;

struct Message {
    unsigned status = 0, data1 = 0, data2 = 0;
    bool noteOn() const { return (status & 0xF0) == 0x90 && data2 > 0; }
};

// What the peer heard, in order.
class Heard {
  public:
    explicit Heard(std::string log) : log_(std::move(log)) {}

    std::vector<Message> all() const {
        std::vector<Message> messages;
        std::istringstream lines(jack_test::readFile(log_));
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(": ");
            Message m;
            if (colon != std::string::npos && std::sscanf(line.c_str() + colon + 2, "%x %x %x",
                                                          &m.status, &m.data1, &m.data2) >= 2)
                messages.push_back(m);
        }
        return messages;
    }
    size_t mark() const { return all().size(); }
    // The note-ons of the song's channel from message since on.
    std::vector<unsigned> songNotesSince(size_t since) const {
        std::vector<unsigned> pitches;
        const std::vector<Message> messages = all();
        for (size_t i = since; i < messages.size(); ++i)
            if (messages[i].noteOn() && (messages[i].status & 0x0F) == 0)
                pitches.push_back(messages[i].data1);
        return pitches;
    }
    bool clicksSince(size_t since) const {
        const std::vector<Message> messages = all();
        for (size_t i = since; i < messages.size(); ++i)
            if (messages[i].noteOn() && messages[i].status == 0x99) return true;
        return false;
    }
    bool allNotesOffSince(size_t since) const {
        const std::vector<Message> messages = all();
        for (size_t i = since; i < messages.size(); ++i)
            if (messages[i].status == 0xB0 && messages[i].data1 == 123) return true;
        return false;
    }
    // Waits for the second beat of a bar to sound: its pitch, or 0.
    unsigned secondBeat(size_t since) const {
        unsigned pitch = 0;
        jack_test::eventually(
            [&] {
                const std::vector<unsigned> notes = songNotesSince(since);
                for (unsigned p : notes)
                    if ((p - kRisingFirstPitch) % 4 == 1) pitch = p;
                return pitch != 0;
            },
            std::chrono::seconds(10));
        return pitch;
    }

  private:
    std::string log_;
};

unsigned barOf(unsigned pitch) {
    return (pitch - kRisingFirstPitch) / 4 + 1;
}
unsigned barStart(unsigned bar) {
    return kRisingFirstPitch + 4 * (bar - 1);
}

// The first note heard after a key was typed on the second beat of a bar; the third beat's own
// note is passed over, in case the key arrived as it began.
unsigned firstAfterKey(const Heard& heard, size_t since, unsigned secondBeat) {
    unsigned first = 0;
    jack_test::eventually(
        [&] {
            for (unsigned p : heard.songNotesSince(since))
                if (p != secondBeat && p != secondBeat + 1) {
                    first = p;
                    return true;
                }
            return false;
        },
        std::chrono::seconds(10));
    return first;
}

TEST(PlayKeysHeard, KeysPauseMoveAndClickAsThePeerHears) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    const std::string base = ::testing::TempDir() + "quill_keys_heard_" + std::to_string(getpid());
    const std::string song = testing_support::writeRisingSong(base + ".mid", 64);  // 16 bars
    const std::string log = base + ".log";
    auto dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-keys-dump"}, log);
    ASSERT_TRUE(jack_test::eventually([] { return jack_test::portExists("quill-keys-dump:input"); },
                                      std::chrono::seconds(10)));
    // A port takes connections once its client runs.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Heard heard(log);

    Terminal t({"play", song, "--output", "quill-keys-dump"}, {{"QUILL_MIDI", "jack"}});
    ASSERT_TRUE(t.started());
    t.waitFor("bar 1, beat");

    // Space pauses: every note is switched off and nothing more sounds until space again, which
    // goes on from where it paused.
    const unsigned beforePause = heard.secondBeat(0);
    ASSERT_NE(beforePause, 0u) << t.screen();
    size_t mark = heard.mark();
    t.type(" ");
    t.waitFor("paused");
    EXPECT_TRUE(jack_test::eventually([&] { return heard.allNotesOffSince(mark); }));
    const size_t paused = heard.mark();
    const std::vector<unsigned> untilPause = heard.songNotesSince(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(heard.songNotesSince(paused).empty()) << "notes while paused";
    t.type(" ");
    ASSERT_TRUE(jack_test::eventually([&] { return !heard.songNotesSince(paused).empty(); },
                                      std::chrono::seconds(10)));
    const unsigned resumed = heard.songNotesSince(paused).front();
    EXPECT_GE(resumed, untilPause.back());
    EXPECT_LE(resumed, untilPause.back() + 1);

    // Right: the next bar's start; left: the previous bar's start.
    unsigned second = heard.secondBeat(heard.mark());
    mark = heard.mark();
    t.type("\x1b[C");
    EXPECT_EQ(firstAfterKey(heard, mark, second), barStart(barOf(second) + 1));
    t.waitFor("bar " + std::to_string(barOf(second) + 1) + ", beat 1");
    second = heard.secondBeat(heard.mark());
    mark = heard.mark();
    t.type("\x1b[D");
    EXPECT_EQ(firstAfterKey(heard, mark, second), barStart(barOf(second) - 1));

    // Moved while paused, it resumes at the bar it was moved to.
    mark = heard.mark();
    t.type(" ");
    t.waitFor("paused");
    ASSERT_TRUE(jack_test::eventually([&] { return heard.allNotesOffSince(mark); }));
    const unsigned pausedIn = barOf(heard.songNotesSince(0).back());
    t.type("\x1b[C");
    t.waitFor("bar " + std::to_string(pausedIn + 1) + ", beat 1");
    mark = heard.mark();
    t.type(" ");
    ASSERT_TRUE(jack_test::eventually([&] { return !heard.songNotesSince(mark).empty(); },
                                      std::chrono::seconds(10)));
    EXPECT_EQ(heard.songNotesSince(mark).front(), barStart(pausedIn + 1));

    // m: clicks on the metronome's channel from now on, and none after the second m.
    EXPECT_FALSE(heard.clicksSince(0)) << "clicks before m";
    mark = heard.mark();
    t.type("m");
    t.waitFor("metronome");
    EXPECT_TRUE(jack_test::eventually([&] { return heard.clicksSince(mark); }));
    t.type("m");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mark = heard.mark();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(heard.clicksSince(mark)) << "clicks after the second m";

    // q quits as a stop does, with status 0.
    t.type("q");
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    EXPECT_NE(t.screen().find("stopped after "), std::string::npos) << t.screen();
    EXPECT_TRUE(testing_support::sameModes(t.modesNow(), t.modesBefore()));
    std::remove(song.c_str());
    std::remove(log.c_str());
}

}  // namespace
