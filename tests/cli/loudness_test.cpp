// quill render against the synthesizer library's own offline render of the same file and
// SoundFont: the per-second loudness curves follow each other (correlation at lag 0 of at least
// 0.95) for a song with a leading rest, a format-0 chunk over 64 KiB split into its channels, a
// start after a tempo change (against the whole file's render from that second on), a chunk whose
// first message is on another channel than its notes, a chunk that changes program as it plays, a
// channel whose volume the file never sets, and a start after a program change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/loudness_curve.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string scratch(const std::string& name) {
    return ::testing::TempDir() + "quill-loudness-" + std::to_string(getpid()) + "-" + name;
}

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

void putVarLen(Bytes& out, uint32_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    out.insert(out.end(), groups.begin(), groups.end());
}

struct Timed {
    uint32_t tick;
    Bytes bytes;
};

// A chunk of events given at absolute ticks, in order.
Bytes chunk(const std::vector<Timed>& events) {
    Bytes body;
    uint32_t last = 0;
    for (const Timed& e : events) {
        putVarLen(body, e.tick - last);
        last = e.tick;
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out{'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(body.size() >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes file(const std::vector<Bytes>& chunks) {
    Bytes out{'M',  'T',
              'h',  'd',
              0,    0,
              0,    6,
              0,    chunks.size() > 1 ? uint8_t{1} : uint8_t{0},
              0,    static_cast<uint8_t>(chunks.size()),
              0x01, 0xE0};
    for (const Bytes& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

Timed tempo(uint32_t tick, uint32_t usPerQuarter) {
    return {tick,
            {0xFF, 0x51, 0x03, static_cast<uint8_t>(usPerQuarter >> 16),
             static_cast<uint8_t>(usPerQuarter >> 8), static_cast<uint8_t>(usPerQuarter)}};
}

// One note a beat from firstTick for beats beats, each half a beat long, its velocity from a
// pattern with rests, so the loudness rises and falls from second to second.
void addNotes(std::vector<Timed>& events, uint32_t firstTick, int beats, int channel, int pitch) {
    static const int kVelocity[] = {110, 40, 0, 127, 70, 0, 0, 95, 30, 120, 0, 60, 100, 0, 80, 50};
    for (int beat = 0; beat < beats; ++beat) {
        const int velocity = kVelocity[(beat + channel * 5) % 16];
        if (velocity == 0) continue;
        const uint32_t at = firstTick + static_cast<uint32_t>(beat) * 480;
        const auto status = static_cast<uint8_t>(channel);
        events.push_back({at,
                          {static_cast<uint8_t>(0x90 | status), static_cast<uint8_t>(pitch),
                           static_cast<uint8_t>(velocity)}});
        events.push_back(
            {at + 240, {static_cast<uint8_t>(0x80 | status), static_cast<uint8_t>(pitch), 0}});
    }
}

void sortByTick(std::vector<Timed>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
}

std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = scratch(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool runQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Loudness, RenderFollowsTheSynthesizersOwnRenderSecondBySecond) {
    if (!installed("fluidsynth")) GTEST_SKIP() << "fluidsynth is not installed";
    if (!std::ifstream(kSoundFont)) GTEST_SKIP() << "no " << kSoundFont;

    // A rest of 2.5 s before two tracks, at 120 bpm.
    std::vector<Timed> conductor{tempo(0, 500000)};
    std::vector<Timed> piano{{0, {0xC0, 0}}};
    std::vector<Timed> strings{{0, {0xC1, 40}}};
    addNotes(piano, 2400, 24, 0, 60);
    addNotes(strings, 2400, 24, 1, 67);
    sortByTick(piano);
    sortByTick(strings);
    const std::string rest =
        write("rest.mid", file({chunk(conductor), chunk(piano), chunk(strings)}));

    // One chunk of three channels behind 70000 bytes of text.
    std::vector<Timed> all{{0, {0xC0, 0}}, {0, {0xC1, 40}}, {0, {0xC2, 73}}};
    Timed text{0, {0xFF, 0x01}};
    putVarLen(text.bytes, 70000);
    text.bytes.insert(text.bytes.end(), 70000, 'x');
    all.insert(all.begin(), text);
    addNotes(all, 0, 24, 0, 60);
    addNotes(all, 0, 24, 1, 67);
    addNotes(all, 0, 24, 2, 72);
    sortByTick(all);
    const std::string large = write("large.mid", file({chunk(all)}));

    // 120 bpm for two bars, 60 bpm from bar 3: bar 4 begins 8 s in.
    std::vector<Timed> changing{tempo(0, 500000), tempo(3840, 1000000)};
    std::vector<Timed> melody{{0, {0xC0, 0}}};
    addNotes(melody, 0, 40, 0, 64);
    sortByTick(melody);
    const std::string change = write("change.mid", file({chunk(changing), chunk(melody)}));

    // A piano on channel 1, and a chunk that sets channel 1 to a string ensemble before its own
    // notes go to a muted trumpet on channel 2: the piano sounds as strings, the trumpet apart.
    std::vector<Timed> pianoOnOne{{0, {0xC0, 0}}};
    std::vector<Timed> trumpetOnTwo{{0, {0xC0, 48}}, {0, {0xC1, 59}}};
    addNotes(pianoOnOne, 0, 24, 0, 60);
    addNotes(trumpetOnTwo, 0, 24, 1, 72);
    sortByTick(pianoOnOne);
    sortByTick(trumpetOnTwo);
    const std::string twoChannels =
        write("channels.mid", file({chunk(conductor), chunk(pianoOnOne), chunk(trumpetOnTwo)}));

    // One channel that changes program every eight beats, from a piano to a string ensemble that
    // swells slowly and back: each part keeps its own loudness.
    std::vector<Timed> changingPrograms;
    for (uint32_t beat = 0; beat < 24; beat += 8)
        changingPrograms.push_back({beat * 480, {0xC0, static_cast<uint8_t>(beat == 8 ? 48 : 0)}});
    addNotes(changingPrograms, 0, 24, 0, 60);
    sortByTick(changingPrograms);
    const std::string programs =
        write("programs.mid", file({chunk(conductor), chunk(changingPrograms)}));

    // Two pianos taking turns every eight beats, one at the volume a channel starts with and one
    // that sets that same volume itself: they sound equally loud.
    std::vector<Timed> unset{{0, {0xC0, 0}}};
    std::vector<Timed> set{{0, {0xC1, 0}}, {0, {0xB1, 7, 100}}};
    for (uint32_t beat = 0; beat < 32; beat += 8)
        addNotes(beat % 16 == 0 ? unset : set, beat * 480, 8, beat % 16 == 0 ? 0 : 1, 60);
    sortByTick(unset);
    sortByTick(set);
    const std::string volumes =
        write("volumes.mid", file({chunk(conductor), chunk(unset), chunk(set)}));

    // Strings from bar 2 to bar 9 between a piano's bars, started at bar 3: the strings the
    // file set before it sound from the start.
    std::vector<Timed> stringsFromBarTwo{
        {0, {0xC0, 0}}, {4 * 480, {0xC0, 48}}, {32 * 480, {0xC0, 0}}};
    addNotes(stringsFromBarTwo, 0, 40, 0, 60);
    sortByTick(stringsFromBarTwo);
    const std::string startInStrings =
        write("start-in-strings.mid", file({chunk(conductor), chunk(stringsFromBarTwo)}));

    const struct Case {
        const char* name;
        std::string file;
        std::string options;
        double fromSecond;  // of the reference render
    } cases[] = {
        {"a leading rest", rest, "", 0},
        {"a format-0 chunk over 64 KiB", large, "--split-channels", 0},
        {"a start after a tempo change", change, "--from 4", 8},
        {"a chunk on two channels", twoChannels, "", 0},
        {"program changes in a chunk", programs, "", 0},
        {"a channel whose volume the file leaves alone", volumes, "", 0},
        {"a start after a program change", startInStrings, "--from 3", 4},
    };
    const std::string ours = scratch("quill.wav");
    const std::string theirs = scratch("fluid.wav");
    for (const Case& c : cases) {
        ASSERT_TRUE(runQuiet("env -u QUILL_AUDIO QUILL_SOUNDFONT=" + std::string(kSoundFont) + " " +
                             QUILL_BIN_DIR + "/quill render " + c.file + " " + ours + " " +
                             c.options))
            << c.name;
        ASSERT_TRUE(runQuiet("fluidsynth -ni -F " + theirs + " " + kSoundFont + " " + c.file))
            << c.name;
        const std::vector<double> a = loudness::perSecondDb(ours);
        const std::vector<double> b = loudness::perSecondDb(theirs, c.fromSecond);
        ASSERT_GE(a.size(), 8u) << c.name;
        EXPECT_GE(loudness::correlation(a, b), 0.95) << c.name;
    }
    for (const std::string& path :
         {rest, large, change, twoChannels, programs, volumes, startInStrings, ours, theirs})
        std::remove(path.c_str());
}

}  // namespace
