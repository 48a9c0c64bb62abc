// Loads at scale and from the wild: every file of the shared MIDI corpus, and a generated file of
// two million events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/smf_generator.h"
#include "tests/timebase/timebase_fixture.h"

namespace {

using namespace timebase_test;

int64_t storedEvents(const song::SongState& song) {
    const Value tracks = Value::borrow(song.tracks);
    int64_t count = 0;
    for (int32_t t = 1; t <= tracks.count(); ++t) {
        const Value parts = tracks.at(t);
        for (int32_t p = 1; p <= parts.count(); ++p)
            count += parts.at(p).at(2).count();
    }
    return count;
}

TEST(SmfCorpus, EveryFileLoadsAndMalformedOnesAreRefusedOrPartial) {
    if (!testing_support::sharedMidiAvailable()) GTEST_SKIP() << "no shared MIDI folder";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(QUILL_SHARED_MIDI_DIR)) {
        if (entry.path().extension() == ".mid") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    // Valid files without a channel message (a chunk of an unknown type is skipped, so the file
    // that starts with one has its events).
    const std::vector<std::string> withoutEvents = {
        "empty-track-eot-only.mid", "midly-sysex-empty-track-no-eot.mid",
        "sequencer-specific-meta.mid", "sysex-gm1-on.mid"};
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        StandaloneSong song;
        const int32_t result =
            song.call(&timebase::qxOpenSMF, {Value::string(path.string())}).asInt();
        EXPECT_EQ(song.state().base.stream, nullptr) << name;
        if (name.rfind("bad-", 0) == 0) {
            EXPECT_TRUE(result == 0 || result == 4) << name << ": " << result;
        } else {
            EXPECT_EQ(result, 0) << name;
            const bool empty =
                std::find(withoutEvents.begin(), withoutEvents.end(), name) != withoutEvents.end();
            EXPECT_EQ(storedEvents(song.state()) == 0, empty) << name;
        }
    }
}

TEST(SmfCorpus, MalformedFilesGiveWhatWasReadBeforeTheFault) {
    if (!testing_support::sharedMidiAvailable()) GTEST_SKIP() << "no shared MIDI folder";
    struct Case {
        const char* file;
        int32_t result;
        int32_t tracks;
        int32_t tracksWithParts;
    };
    const std::vector<Case> cases = {
        {"bad-zero-bytes.mid", 4, 0, 0},
        {"bad-not-midi-text.mid", 4, 0, 0},
        {"bad-header-magic-mt0d.mid", 4, 0, 0},
        {"bad-header-length-22.mid", 0, 0, 0},  // the header skip lands inside the chunk
        {"bad-track-magic-lowercase.mid", 0, 0, 0},
        {"bad-track-length-16mb.mid", 4, 1, 0},
        {"bad-truncated-last-byte.mid", 4, 1, 0},
        {"bad-trailing-extra-byte.mid", 0, 1, 1},
        {"bad-smpte-division-16fps.mid", 0, 1, 1},
        // Two complete conductor chunks, then the cut one: its track, without a part.
        {"bad-truncated-64k-of-30-tracks.mid", 4, 1, 0},
    };
    for (const Case& c : cases) {
        StandaloneSong song;
        EXPECT_EQ(
            song.call(&timebase::qxOpenSMF, {Value::string(testing_support::sharedMidi(c.file))})
                .asInt(),
            c.result)
            << c.file;
        const Value tracks = Value::borrow(song.state().tracks);
        int32_t withParts = 0;
        for (int32_t t = 1; t <= tracks.count(); ++t)
            withParts += tracks.at(t).count() > 0;
        EXPECT_EQ(tracks.count(), c.tracks) << c.file;
        EXPECT_EQ(withParts, c.tracksWithParts) << c.file;
        if (std::string(c.file) == "bad-truncated-64k-of-30-tracks.mid") {
            EXPECT_EQ(Value::borrow(song.state().tempoList).count(), 3);
            EXPECT_EQ(song.property(1, "name").asString(), "MIDI out #28");
            EXPECT_EQ(song.property(1, "channel").asInt(), 15);
        }
    }
}

TEST(SmfCorpus, TwoMillionEventsLoadCompletely) {
    const smfgen::Generated generated = smfgen::generate({});
    ASSERT_EQ(generated.storedEvents, 2'000'000);
    StandaloneSong song;
    ASSERT_EQ(song.open(generated.bytes), 0);
    EXPECT_EQ(song.state().trackCount, 16);
    EXPECT_EQ(storedEvents(song.state()), generated.storedEvents);
    EXPECT_EQ(song.state().lastEventTick, static_cast<int32_t>(generated.lastChannelTick));
    EXPECT_EQ(song.call(&timebase::qxGetLastEvent, {Value::symbol("ticks")}).asInt(),
              static_cast<int32_t>(generated.lastChannelTick));
    EXPECT_EQ(song.tempos(), "[[0, 120], [30720, 100]]");
    // Every note-on of the generator is followed by its velocity-0 note-on.
    const Value events = Value::borrow(song.state().tracks).at(16).at(1).at(2);
    int64_t unpaired = 0;
    for (int32_t i = 1; i <= events.count(); ++i) {
        const Value event = events.at(i);
        if ((event.at(2).asInt() & 0xF0) == 0x90 && event.at(5).asInt() <= 0) ++unpaired;
    }
    EXPECT_EQ(unpaired, 0);
}

}  // namespace
