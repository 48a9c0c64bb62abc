// The quill commands as a person runs them: the program from build/bin with the bundles from
// build/Xtras, on a small song written by the test.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/platform/jack_server.h"
#include "tests/support/test_support.h"

namespace {

std::string scratch(const std::string& name) {
    return "/tmp/quill-cli-test-" + std::to_string(getpid()) + "-" + name;
}

struct QuillRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs quill with the arguments under a shell, with the environment settings given first.
// Later assignments in environment win over QUILL_MIDI=virtual.
QuillRun quill(const std::string& arguments, const std::string& environment = "QUILL_AUDIO=null") {
    const std::string out = scratch("stdout");
    const std::string err = scratch("stderr");
    std::string settings = environment;
    std::string options;
    if (settings.rfind("-u ", 0) == 0) {  // env's options come before its assignments
        const size_t end = settings.find(' ', 3);
        options = settings.substr(0, end);
        settings = end == std::string::npos ? "" : settings.substr(end + 1);
    }
    // A hang fails the test (status 124) instead of stopping the suite.
    const std::string command = "timeout -k 5 120 env " + options + " QUILL_MIDI=virtual " +
                                settings + " " + QUILL_BIN_DIR + "/quill --xtras " +
                                QUILL_XTRAS_DIR + " " + arguments + " >" + out + " 2>" + err +
                                " </dev/null";
    QuillRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = jack_test::readFile(out);
    run.err = jack_test::readFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

void putVarLen(std::vector<uint8_t>& out, uint32_t value) {
    std::vector<uint8_t> groups;
    do {
        groups.push_back(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (size_t i = groups.size(); i-- > 1;)
        out.push_back(groups[i] | 0x80);
    out.push_back(groups[0]);
}

std::vector<uint8_t> chunk(const std::vector<uint8_t>& events) {
    std::vector<uint8_t> out{'M', 'T', 'r', 'k'};
    const uint32_t n = static_cast<uint32_t>(events.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

// Bytes into a scratch file of that name; its path.
std::string writeScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = scratch(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Two tracks of one bar at 240 bpm (one second): "Lead" on channel 1 with program 5 and four
// quarter notes, "Bass" on channel 2 with two half notes.
std::string writeSmallSong() {
    std::vector<uint8_t> conductor{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,  // 250000 us
                                   0x00, 0xFF, 0x58, 0x04, 4,    2,    24,
                                   8,    0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> lead{0x00, 0xFF, 0x03, 4, 'L', 'e', 'a', 'd', 0x00, 0xC0, 5};
    for (int i = 0; i < 4; ++i) {
        putVarLen(lead, 0);
        lead.insert(lead.end(), {0x90, static_cast<uint8_t>(72 + 2 * i), 110});
        putVarLen(lead, 440);
        lead.insert(lead.end(), {0x80, static_cast<uint8_t>(72 + 2 * i), 0});
        if (i < 3) {
            putVarLen(lead, 40);
            lead.insert(lead.end(), {0xB0, 10, 64});
        }
    }
    lead.insert(lead.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> bass{0x00, 0xFF, 0x03, 4, 'B', 'a', 's', 's', 0x00, 0xC1, 33};
    for (int i = 0; i < 2; ++i) {
        putVarLen(bass, 0);
        bass.insert(bass.end(), {0x91, 36, 100});
        putVarLen(bass, 900);
        bass.insert(bass.end(), {0x81, 36, 0});
        if (i == 0) {
            putVarLen(bass, 60);
            bass.insert(bass.end(), {0xB1, 7, 100});
        }
    }
    bass.insert(bass.end(), {0x00, 0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0};
    for (const auto* events : {&conductor, &lead, &bass}) {
        const auto bytes = chunk(*events);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return writeScratch("song.mid", file);
}

// 240 bpm: 4/4 for bar 1, then 3/4; one note, in bar 3 (tick 3360) only, lasting the bar.
std::string writeMeterSong() {
    std::vector<uint8_t> conductor{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00,
                                   0xFF, 0x58, 0x04, 4,    2,    24,   8};
    putVarLen(conductor, 1920);
    conductor.insert(conductor.end(), {0xFF, 0x58, 0x04, 3, 2, 24, 8, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> note;
    putVarLen(note, 3360);
    note.insert(note.end(), {0x90, 60, 110});
    putVarLen(note, 1440);
    note.insert(note.end(), {0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const auto* events : {&conductor, &note}) {
        const auto bytes = chunk(*events);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return writeScratch("meter.mid", file);
}

// The interleaved samples of a WAV file, its format in *info; false when it cannot be read.
bool readWav(const std::string& wav, SF_INFO* info, std::vector<float>* samples) {
    *info = SF_INFO{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, info);
    if (file == nullptr) return false;
    samples->resize(static_cast<size_t>(info->frames * info->channels));
    sf_readf_float(file, samples->data(), info->frames);
    sf_close(file);
    return true;
}

// Seconds from the start of a WAV file to its first loud 10 ms, or -1.
double firstSound(const std::string& wav) {
    SF_INFO info{};
    std::vector<float> samples;
    if (!readWav(wav, &info, &samples)) return -1;
    const size_t step = static_cast<size_t>(info.samplerate / 100) * info.channels;
    for (size_t at = 0; at + step <= samples.size(); at += step) {
        double energy = 0;
        for (size_t i = at; i < at + step; ++i)
            energy += static_cast<double>(samples[i]) * samples[i];
        if (std::sqrt(energy / static_cast<double>(step)) > 0.01)
            return static_cast<double>(at) / info.channels / info.samplerate;
    }
    return -1;
}

TEST(QuillCommands, BarsCountByTheFilesOwnMeterAndLoopsStartAtTheirStart) {
    const std::string song = writeMeterSong();
    QuillRun info = quill("info " + song);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("time signature  4/4 from bar 1 (tick 0)\n"
                            "                3/4 from bar 2 (tick 1920)\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("length          3 bars, 4800 ticks"), std::string::npos) << info.out;

    // Bar 3 begins at tick 3360 by the file's meter (3840 by its first signature alone), and the
    // loop plays from there at once: the note sounds from the start of the recording.
    for (const char* bars : {"--loop 3 3", "--from 3"}) {
        const std::string wav = scratch("loop.wav");
        QuillRun run =
            quill("play " + song + " " + bars + " --seconds 1 --wav " + wav, "-u QUILL_AUDIO");
        ASSERT_EQ(run.status, 0) << run.err;
        const double sound = firstSound(wav);
        EXPECT_GE(sound, 0) << bars << ": silent";
        EXPECT_LT(sound, 0.4) << bars << ": the loop did not start at its first bar";
        std::remove(wav.c_str());
    }
    std::remove(song.c_str());
}

// Four claves (percussion: short, with one attack) on ticks 0, 480, 960 and 1440: at 120 bpm, then
// 60 bpm from tick 960, they fall on 0, 0.5, 1.0 and 2.0 seconds; the song ends at 2.1 s.
std::string writeOnsetSong() {
    std::vector<uint8_t> track{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500000 us
                               0x00, 0xC0, 0x00};
    for (int i = 0; i < 4; ++i) {
        putVarLen(track, i == 0 ? 0 : 480 - 48);
        if (i == 2) {
            // The tempo halves on the third note.
            track.insert(track.end(), {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00});
        }
        track.insert(track.end(), {0x99, 75, 127});
        putVarLen(track, 48);
        track.insert(track.end(), {0x89, 75, 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    const auto bytes = chunk(track);
    file.insert(file.end(), bytes.begin(), bytes.end());
    return writeScratch("onsets.mid", file);
}

struct Recording {
    double seconds = -1;
    std::vector<double> onsets;  // where the level leaps up after a quieter stretch
};

Recording listen(const std::string& wav) {
    Recording recording;
    SF_INFO info{};
    std::vector<float> samples;
    if (!readWav(wav, &info, &samples)) return recording;
    recording.seconds = static_cast<double>(info.frames) / info.samplerate;
    // The envelope in windows of a quarter millisecond; an onset is where it first passes a
    // threshold well above the level of the 50 ms before.
    const sf_count_t window = std::max(1, info.samplerate / 4000);
    std::vector<double> level;
    for (sf_count_t at = 0; at + window <= info.frames; at += window) {
        double peak = 0;
        for (sf_count_t f = at; f < at + window; ++f)
            peak = std::max(
                peak,
                std::fabs(static_cast<double>(samples[static_cast<size_t>(f * info.channels)])));
        level.push_back(peak);
    }
    const size_t memory = 200;  // 50 ms of windows
    const size_t rise = 40;     // up to 10 ms before, the attack itself
    double lastOnset = -1;
    for (size_t i = 0; i < level.size(); ++i) {
        double before = 0;
        for (size_t j = i >= memory ? i - memory : 0; j + rise < i; ++j)
            before = std::max(before, level[j]);
        const double at = static_cast<double>(i) * window / info.samplerate;
        if (level[i] > 0.01 && level[i] > 4 * before && (lastOnset < 0 || at - lastOnset > 0.1)) {
            recording.onsets.push_back(at);
            lastOnset = at;
        }
    }
    return recording;
}

TEST(QuillCommands, RenderPutsEveryNoteWherePlaybackWould) {
    const std::string song = writeOnsetSong();
    const std::string wav = scratch("render.wav");
    QuillRun run = quill("render " + song + " " + wav, "-u QUILL_AUDIO");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("rendered " + wav), std::string::npos) << run.out;
    const Recording whole = listen(wav);
    // From the song's start to its end (2.1 s) and the release tail.
    EXPECT_GT(whole.seconds, 2.1);
    EXPECT_LT(whole.seconds, 2.1 + 3.0);
    ASSERT_EQ(whole.onsets.size(), 4u) << "onsets found: " << whole.onsets.size();
    // The file starts with the song (the first note's attack takes a few milliseconds to show
    // in the envelope); each note comes where the tempo map puts it.
    EXPECT_LT(whole.onsets[0], 0.006);
    const double expected[] = {0.0, 0.5, 1.0, 2.0};
    for (size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(whole.onsets[i] - whole.onsets[0], expected[i], 0.002) << "note " << i + 1;

    // --seconds ends the music there, and the tail follows.
    QuillRun cut = quill("render " + song + " " + wav + " --seconds 0.7", "-u QUILL_AUDIO");
    ASSERT_EQ(cut.status, 0) << cut.err;
    const Recording part = listen(wav);
    EXPECT_EQ(part.onsets.size(), 2u);
    EXPECT_GT(part.seconds, 0.7);
    EXPECT_LT(part.seconds, 0.7 + 3.0);
    // At a steady 120 bpm bar 1 lasts 2 s and holds the four notes (0, 0.5, 1.0 and 1.5 s): in
    // 2.6 s the loop plays them and then the first two again.
    QuillRun loop = quill("render " + song + " " + wav + " --loop 1 1 --tempo 120 --seconds 2.6",
                          "-u QUILL_AUDIO");
    ASSERT_EQ(loop.status, 0) << loop.err;
    const Recording looped = listen(wav);
    ASSERT_EQ(looped.onsets.size(), 6u) << looped.seconds;
    EXPECT_NEAR(looped.onsets[3] - looped.onsets[0], 1.5, 0.002);
    EXPECT_NEAR(looped.onsets[5] - looped.onsets[0], 2.5, 0.002);

    EXPECT_EQ(quill("render " + song + " " + wav + " --loop 1 1").status, 2);
    EXPECT_EQ(quill("render " + song + " " + song).status, 1);  // a refused target
    EXPECT_EQ(quill("render " + song).status, 2);
    EXPECT_EQ(quill("render " + song + " " + wav + " --output 1").status, 2);
    QuillRun nowhere = quill("render " + song + " /nonexistent/dir/out.wav", "-u QUILL_AUDIO");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("/nonexistent/dir/out"), std::string::npos) << nowhere.err;
    std::remove(wav.c_str());
    std::remove(song.c_str());
}

// Three tracks that test where a render over several synthesizers sends what: piano chords whose
// notes end while the sustain pedal is down and sound on until it lifts, then chords without it;
// in each a key struck again while held; a program change and a pitch bend in the middle; drums.
// Two seconds at 120 bpm.
std::string writeLaneSong() {
    std::vector<uint8_t> piano{0x00, 0xC0, 0x00, 0x00, 0xB0, 64, 127};
    for (int chord = 0; chord < 4; ++chord) {
        const uint8_t root = static_cast<uint8_t>(48 + 5 * chord);
        if (chord == 2) piano.insert(piano.end(), {0x00, 0xB0, 64, 0});  // the pedal lifts
        putVarLen(piano, chord == 0 ? 0 : 120);
        piano.insert(piano.end(), {0x90, root, 90, 0x00, 0x90, static_cast<uint8_t>(root + 4), 80,
                                   0x00, 0x90, static_cast<uint8_t>(root + 7), 70});
        putVarLen(piano, 120);
        piano.insert(piano.end(), {0x90, root, 100});  // struck again while held
        putVarLen(piano, 120);
        piano.insert(piano.end(), {0x80, root, 0, 0x00, 0x80, static_cast<uint8_t>(root + 4), 0,
                                   0x00, 0x80, static_cast<uint8_t>(root + 7), 0});
    }
    piano.insert(piano.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> strings{0x00, 0xC1, 48,   0x00, 0x91, 67,   80,   0x83, 0x60, 0xC1, 73,
                                 0x00, 0xE1, 0x00, 0x50, 0x00, 0x91, 72,   90,   0x83, 0x60, 0x81,
                                 67,   0,    0x00, 0x81, 72,   0,    0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> drums;
    for (int beat = 0; beat < 8; ++beat) {
        putVarLen(drums, beat == 0 ? 0 : 240 - 20);
        drums.insert(drums.end(), {0x99, static_cast<uint8_t>(beat % 2 == 0 ? 36 : 38), 110, 0x00,
                                   0x99, 42, 90});
        putVarLen(drums, 20);
        drums.insert(drums.end(),
                     {0x89, static_cast<uint8_t>(beat % 2 == 0 ? 36 : 38), 0, 0x00, 0x89, 42, 0});
    }
    drums.insert(drums.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0};
    for (const auto* track : {&piano, &strings, &drums}) {
        const auto bytes = chunk(*track);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return writeScratch("lanes.mid", file);
}

std::vector<float> samplesOf(const std::string& wav) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST(QuillCommands, ARenderOverSeveralSynthesizersSoundsAsOneWould) {
    const std::string song = writeLaneSong();
    const std::string one = scratch("one-lane.wav");
    const std::string three = scratch("three-lanes.wav");
    ASSERT_EQ(quill("render " + song + " " + one, "-u QUILL_AUDIO QUILL_RENDER_CORES=1").status, 0);
    ASSERT_EQ(quill("render " + song + " " + three, "-u QUILL_AUDIO QUILL_RENDER_CORES=3").status,
              0);
    const std::vector<float> a = samplesOf(one);
    const std::vector<float> b = samplesOf(three);
    ASSERT_GT(a.size(), 2u * 44100 * 2);
    ASSERT_EQ(a.size(), b.size());
    // The same music, window by window (10 ms, both channels), but for the synthesizer's own
    // variation: the first block of a voice (under 1.5 ms) depends on what its voice slot played
    // before, which differs when another synthesizer holds the voice. A note or a pedal that
    // missed a synthesizer, or a lost program change, differs over whole notes.
    const size_t window = 2 * 441;
    double whole = 0;
    for (const float sample : a)
        whole += static_cast<double>(sample) * sample;
    // Windows far quieter than the song (its release tails) count against the song's level.
    const double floor = 1e-4 * whole * static_cast<double>(window) / static_cast<double>(a.size());
    size_t windows = 0;
    size_t differing = 0;
    for (size_t at = 0; at + window <= a.size(); at += window) {
        double signal = 0;
        double difference = 0;
        for (size_t i = at; i < at + window; ++i) {
            signal += static_cast<double>(a[i]) * a[i];
            difference += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
        }
        ++windows;
        if (difference > 0.01 * std::max(signal, floor)) ++differing;  // more than -20 dB
    }
    EXPECT_LE(differing, windows / 50) << differing << " of " << windows << " windows differ";
    for (const std::string& path : {song, one, three})
        std::remove(path.c_str());
}

bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    const std::string x((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    const std::string y((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
    return !x.empty() && x == y;
}

// Unasked, a render takes its lanes from the song: a light one (a melody) renders on one
// synthesizer, exactly as QUILL_RENDER_CORES=1 does; a dense one (48 notes held for two
// seconds) on as many as the processors allow, up to four.
TEST(QuillCommands, ARenderChoosesItsLanesFromTheSong) {
    std::vector<uint8_t> melody{0x00, 0xC0, 0x00};
    std::vector<uint8_t> chord{0x00, 0xC0, 48};
    for (uint8_t key = 60; key < 68; ++key) {
        melody.insert(melody.end(), {0x00, 0x90, key, 90});
        putVarLen(melody, 240);
        melody.insert(melody.end(), {0x80, key, 0});
    }
    for (uint8_t key = 36; key < 84; ++key)
        chord.insert(chord.end(), {0x00, 0x90, key, 70});
    putVarLen(chord, 1920);
    for (uint8_t key = 36; key < 84; ++key)
        chord.insert(chord.end(), {0x80, key, 0, 0x00});
    chord.pop_back();
    melody.insert(melody.end(), {0x00, 0xFF, 0x2F, 0x00});
    chord.insert(chord.end(), {0x00, 0xFF, 0x2F, 0x00});
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        const char* name;
        std::vector<uint8_t> track;
        unsigned lanes;
    } cases[] = {{"melody", melody, 1}, {"chord", chord, std::min(4u, processors)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
        const auto bytes = chunk(c.track);
        file.insert(file.end(), bytes.begin(), bytes.end());
        const std::string song = writeScratch(std::string(c.name) + ".mid", file);
        const std::string chosen = scratch(std::string(c.name) + "-chosen.wav");
        const std::string asked = scratch(std::string(c.name) + "-asked.wav");
        unsetenv("QUILL_RENDER_CORES");
        ASSERT_EQ(quill("render " + song + " " + chosen, "-u QUILL_AUDIO").status, 0);
        ASSERT_EQ(quill("render " + song + " " + asked,
                        "-u QUILL_AUDIO QUILL_RENDER_CORES=" + std::to_string(c.lanes))
                      .status,
                  0);
        EXPECT_TRUE(sameBytes(chosen, asked)) << "not the render of " << c.lanes << " lanes";
        for (const std::string& path : {song, chosen, asked})
            std::remove(path.c_str());
    }
}

// Files in the scratch folder whose name begins with prefix, prefix itself left out, and the
// temporary files of an output named prefix (".NAME.quill-PID-XXXXXX" beside it).
std::vector<std::string> leftovers(const std::string& prefix) {
    std::vector<std::string> found;
    const std::string listing = scratch("listing");
    const size_t slash = prefix.find_last_of('/');
    std::string temporaries;
    if (slash + 1 < prefix.size())
        temporaries =
            " " + prefix.substr(0, slash + 1) + "." + prefix.substr(slash + 1) + ".quill-*";
    std::system(("ls -d " + prefix + "?*" + temporaries + " >" + listing + " 2>/dev/null").c_str());
    std::istringstream lines(jack_test::readFile(listing));
    for (std::string line; std::getline(lines, line);)
        found.push_back(line);
    std::remove(listing.c_str());
    return found;
}

// Whatever stands where a WAV file is to go survives every render that does not finish, and
// nothing is left beside it: a pipe or a folder is never replaced, an existing file keeps its
// contents when the load fails or a signal stops the render at any stage, and the synthesizer's
// render output keeps an existing file when nothing played.
TEST(QuillCommands, AFailedRenderLeavesTheTargetAsItWas) {
    const std::string song = writeOnsetSong();
    const std::string text = scratch("not-midi.mid");
    std::ofstream(text) << "not a MIDI file";
    const std::string wav = scratch("kept.wav");
    const std::string pipe = scratch("pipe.wav");
    const std::string folder = scratch("folder.wav");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The split copy goes to a folder of the test's own, which must be empty after each run.
    const std::string copies = scratch("copies");
    ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
    const std::string render = "TMPDIR=" + copies + " " + QUILL_BIN_DIR + "/quill --xtras " +
                               QUILL_XTRAS_DIR + " render " + song + " " + wav +
                               " --loop 1 1 --seconds 100000 --split-channels";
    struct Case {
        const char* what;
        std::string arguments;
        std::string environment;
        int status;
    } cases[] = {
        {"a pipe", "render " + song + " " + pipe, "-u QUILL_AUDIO", 1},
        {"a folder", "render " + song + " " + folder + " --split-channels", "-u QUILL_AUDIO", 1},
        {"a load that fails", "render " + text + " " + wav, "-u QUILL_AUDIO", 1},
        {"a split that fails", "render " + text + " " + wav + " --split-channels", "-u QUILL_AUDIO",
         1},
        {"a play that never starts", "play /nonexistent/song.mid", "QUILL_AUDIO=render:" + wav, 1},
    };
    for (const Case& c : cases) {
        std::ofstream(wav) << "old";
        EXPECT_EQ(quill(c.arguments, c.environment).status, c.status) << c.what;
        EXPECT_EQ(jack_test::readFile(wav), "old") << c.what;
        for (const std::string& path : {wav, pipe, folder})
            EXPECT_TRUE(leftovers(path).empty()) << c.what << ": " << leftovers(path)[0];
    }
    struct stat info {};
    EXPECT_TRUE(stat(pipe.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    EXPECT_TRUE(stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));

    // Stopped before the load, during it, while rendering, and during the tail (a signal that
    // comes before the handlers are in place ends the program as it would by default).
    for (const auto& [signal, number] : {std::pair{"HUP", SIGHUP}, std::pair{"TERM", SIGTERM}}) {
        for (const char* delay : {"0.01", "0.1", "1"}) {
            std::ofstream(wav) << "old";
            const std::string command = "env -u QUILL_AUDIO QUILL_MIDI=virtual sh -c '" + render +
                                        " 2>/dev/null & sleep " + delay + "; kill -" + signal +
                                        " $!; wait $!'";
            const int raw = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(raw)) << signal << " after " << delay;
            EXPECT_TRUE(WEXITSTATUS(raw) == 130 || WEXITSTATUS(raw) == 128 + number)
                << signal << " after " << delay << ": " << WEXITSTATUS(raw);
            EXPECT_EQ(jack_test::readFile(wav), "old") << signal << " after " << delay;
            EXPECT_TRUE(leftovers(wav).empty()) << signal << " after " << delay;
            EXPECT_TRUE(leftovers(copies + "/").empty()) << signal << " after " << delay;
        }
    }
    std::remove(wav.c_str());
    std::remove(pipe.c_str());
    rmdir(folder.c_str());
    rmdir(copies.c_str());
    std::remove(text.c_str());
    std::remove(song.c_str());
}

// One chunk (format 0) at 133.33 bpm with a note on channel 1 and one on channel 2, each after
// a program change of its own.
std::string writeFlattenedSong() {
    std::vector<uint8_t> track{0x00, 0xFF, 0x51, 0x03, 0x06, 0xDD, 0xD0,  // 450000 us
                               0x00, 0xC0, 10,   0x00, 0xC1, 20,   0x00, 0x90, 60,
                               100,  0x00, 0x91, 64,   100,  0x83, 0x60, 0x80, 60,
                               0,    0x00, 0x81, 64,   0,    0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    const auto bytes = chunk(track);
    file.insert(file.end(), bytes.begin(), bytes.end());
    return writeScratch("flat.mid", file);
}

TEST(QuillCommands, InfoAndRenderSayWhatTheSongModelFlattens) {
    const std::string song = writeFlattenedSong();
    QuillRun info = quill("info " + song);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("flattened       track 1: channels 1-2 of its chunk play as one; 2 "
                            "program changes, the last kept\n"
                            "                1 of 1 tempos rounded to whole bpm (at most 0.33 "
                            "bpm)\n"),
              std::string::npos)
        << info.out;
    const std::string wav = scratch("flat.wav");
    QuillRun render = quill("render " + song + " " + wav, "-u QUILL_AUDIO");
    EXPECT_EQ(render.status, 0) << render.err;
    // render plays each channel with its own program changes and the file's exact tempo: it has
    // nothing to say.
    EXPECT_EQ(render.err.find("quill: note:"), std::string::npos) << render.err;
    // Split, each channel is a track of its own with its own program, and the copy is gone.
    const std::string folder = scratch("split");
    mkdir(folder.c_str(), 0700);
    QuillRun split = quill("info --split-channels " + song, "QUILL_AUDIO=null TMPDIR=" + folder);
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_NE(split.out.find("  1                                1       10"), std::string::npos)
        << split.out;
    EXPECT_NE(split.out.find("  2  ch 2                          2       20"), std::string::npos)
        << split.out;
    EXPECT_EQ(split.out.find("channels 1-2"), std::string::npos) << split.out;
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "the split copy was left behind";
    QuillRun splitRender = quill("render --split-channels " + song + " " + wav, "-u QUILL_AUDIO");
    EXPECT_EQ(splitRender.status, 0) << splitRender.err;
    EXPECT_EQ(splitRender.err.find("several channels"), std::string::npos) << splitRender.err;

    // A file the model keeps whole gets no note.
    const std::string plain = writeSmallSong();
    QuillRun quiet = quill("render " + plain + " " + wav, "-u QUILL_AUDIO");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quill("info " + plain).out.find("flattened"), std::string::npos);
    for (const std::string& path : {song, plain, wav})
        std::remove(path.c_str());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A format 0 (one chunk) or format 1 file of the given chunks' events.
std::vector<uint8_t> smf(const std::vector<std::vector<uint8_t>>& chunks, uint16_t division = 480) {
    std::vector<uint8_t> file{'M',
                              'T',
                              'h',
                              'd',
                              0,
                              0,
                              0,
                              6,
                              0,
                              chunks.size() > 1 ? uint8_t{1} : uint8_t{0},
                              0,
                              static_cast<uint8_t>(chunks.size()),
                              static_cast<uint8_t>(division >> 8),
                              static_cast<uint8_t>(division)};
    for (const auto& events : chunks) {
        const auto bytes = chunk(events);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

std::vector<uint8_t> endOfTrack() {
    return {0x00, 0xFF, 0x2F, 0x00};
}

// A file whose every chunk plays one channel loads split as it loads whole: the copy keeps the
// division word (an SMPTE one too), each meta event in its chunk, a sysex escape, and a delta
// read past 28 bits as the loader reads it (summed in 32 bits), not cut short.
TEST(QuillCommands, ASplitOfChunksOfOneChannelEachLoadsAsTheFileDoes) {
    const std::vector<uint8_t> notes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00,
                                     0x90, 0x3C, 0x60, 0x60, 0xF7, 0x02, 0xF3, 0x01,
                                     0x00, 0x3C, 0x00, 0x00, 0xFF, 0x58, 0x04, 0x03,
                                     0x02, 0x18, 0x08, 0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> smpte = smf({notes});
    smpte[12] = 0xE7;  // 25 frames a second
    smpte[13] = 0x28;  // of 40 ticks
    const struct {
        const char* name;
        std::string path;
    } files[] = {
        {"an SMPTE division", writeScratch("smpte.mid", smpte)},
        {"a format 1 file of two chunks", writeScratch("two.mid", smf({notes, notes}))},
        {"a five-byte delta", std::string(QUILL_SHARED_MIDI_DIR) + "/bad-delta-5-byte-vlq.mid"},
        {"running status across a sysex",
         std::string(QUILL_SHARED_MIDI_DIR) + "/running-status-across-sysex.mid"},
    };
    for (const auto& file : files) {
        if (file.path.rfind(QUILL_SHARED_MIDI_DIR, 0) == 0 &&
            !testing_support::sharedMidiAvailable())
            continue;
        const QuillRun whole = quill("info --lingo " + file.path);
        const QuillRun split = quill("info --lingo --split-channels " + file.path);
        EXPECT_EQ(whole.status, 0) << file.name << ": " << whole.err;
        EXPECT_NE(whole.out.find("#parts"), std::string::npos) << file.name;
        EXPECT_EQ(split.out, whole.out) << file.name;
        EXPECT_EQ(split.status, 0) << file.name << ": " << split.err;
    }
    std::remove(scratch("smpte.mid").c_str());
    std::remove(scratch("two.mid").c_str());
}

// A long song: notes of one tick each, for a load that takes a while.
std::string writeLargeSong(const std::string& name, int notes = 1500000) {
    std::vector<uint8_t> events;
    for (int i = 0; i < notes; ++i)
        events.insert(events.end(), {0x01, 0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x00});
    const auto end = endOfTrack();
    events.insert(events.end(), end.begin(), end.end());
    const std::string path = scratch(name);
    writeBytes(path, smf({events}));
    return path;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of the test's own, removed with what is in it.
struct Folder {
    explicit Folder(const std::string& name) : path(scratch(name)) { mkdir(path.c_str(), 0700); }
    ~Folder() {
        umount(path.c_str());
        for (const std::string& name : filesIn(path))
            std::remove((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// quill started in the background, so that signals can be sent to it.
class Running {
  public:
    // pendingSignal: sent to the program before it starts, held back until it takes it.
    enum Output { kToFile, kToClosedPipe, kToClosedPipeIgnoringSigpipe, kToFullDisk };
    Running(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int pendingSignal = 0, Output output = kToFile)
        : out_(scratch("running-" + std::to_string(++count_) + ".out")),
          err_(scratch("running-" + std::to_string(count_) + ".err")) {
        pid_ = fork();
        if (pid_ == 0) {
            if (output == kToFullDisk && !std::freopen("/dev/full", "w", stdout)) _exit(97);
            if (output == kToClosedPipe || output == kToClosedPipeIgnoringSigpipe) {
                // A reader that went away before the first line: every write fails with EPIPE.
                int ends[2];
                if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(97);
                close(ends[0]);
                close(ends[1]);
                if (output == kToClosedPipeIgnoringSigpipe) std::signal(SIGPIPE, SIG_IGN);
            }
            if (pendingSignal != 0) {
                sigset_t held;
                sigemptyset(&held);
                sigaddset(&held, pendingSignal);
                sigprocmask(SIG_BLOCK, &held, nullptr);
                raise(pendingSignal);
            }
            setenv("QUILL_MIDI", "virtual", 1);
            setenv("QUILL_AUDIO", "null", 1);
            for (const std::string& setting : environment)
                putenv(const_cast<char*>(setting.c_str()));
            if ((output == kToFile && !std::freopen(out_.c_str(), "w", stdout)) ||
                !std::freopen(err_.c_str(), "w", stderr) || !std::freopen("/dev/null", "r", stdin))
                _exit(99);
            const std::string quill = std::string(QUILL_BIN_DIR) + "/quill";
            std::vector<const char*> argv{quill.c_str(), "--xtras", QUILL_XTRAS_DIR};
            for (const std::string& a : arguments)
                argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv(quill.c_str(), const_cast<char* const*>(argv.data()));
            _exit(98);
        }
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove(err_.c_str());
    }
    std::string out() const { return jack_test::readFile(out_); }
    std::string err() const { return jack_test::readFile(err_); }
    void signal(int number) const { kill(pid_, number); }
    // The exit status, -1 for a signal's default action or no end within the bound.
    int wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
        int raw = 0;
        struct rusage usage {};
        const bool ended =
            jack_test::eventually([&] { return wait4(pid_, &raw, WNOHANG, &usage) == pid_; },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(bound));
        if (!ended) return -1;
        pid_ = -1;
        peakKb_ = usage.ru_maxrss;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // The most memory the program held, once it ended.
    long peakKilobytes() const { return peakKb_; }

  private:
    static inline int count_ = 0;  // several may run at once: each has files of its own
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    long peakKb_ = 0;
};

// A render says how long the music is before it starts. One longer than a day (a 37-byte file
// with a delta of 2^28 ticks: 388 hours) is refused at once with its length, status 2 and no
// file, unless --seconds bounds it. A WAV file within 4 GiB is a plain one, not RF64.
TEST(QuillCommands, ARenderLongerThanADayIsRefusedUnlessBounded) {
    Folder folder("day");
    const std::string song =
        std::string(QUILL_SOURCE_DIR) + "/tests/fixtures/smf-longer-than-a-day.mid";
    const std::string wav = folder / "long.wav";
    QuillRun refused = quill("render " + song + " " + wav, "-u QUILL_AUDIO");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("plays for 388:21:41, longer than the 24 hours"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(filesIn(folder.path).empty());

    QuillRun bounded = quill("render " + song + " " + wav + " --seconds 1", "-u QUILL_AUDIO");
    EXPECT_EQ(bounded.status, 0) << bounded.err;
    EXPECT_EQ(bounded.out.rfind("rendering " + song + ": 0:01 of music\n", 0), 0u) << bounded.out;
    EXPECT_EQ(jack_test::readFile(wav).substr(0, 4), "RIFF");
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_GE(info.frames, 44100);
}

TEST(QuillCommands, InfoPrintsTheTracksTempoAndLength) {
    const std::string song = writeSmallSong();
    QuillRun run = quill("info " + song);
    EXPECT_EQ(run.status, 0) << run.err;
    // Lines: number, name, channel, program; then the tempo list and the length.
    EXPECT_NE(run.out.find("  1  Lead"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  2  Bass"), std::string::npos) << run.out;
    std::istringstream lines(run.out);
    std::string line;
    int tracks = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string number, name;
        int channel = 0, program = 0;
        if (!(words >> number >> name >> channel >> program)) continue;
        if (name == "Lead") {
            ++tracks;
            EXPECT_EQ(channel, 1) << "the command keeps a file's channel 1";
            EXPECT_EQ(program, 5);
        } else if (name == "Bass") {
            ++tracks;
            EXPECT_EQ(channel, 2);
            EXPECT_EQ(program, 33);
        }
    }
    EXPECT_EQ(tracks, 2) << run.out;
    EXPECT_NE(run.out.find("[[0, 240]]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 bar, 1880 ticks, 0:01"), std::string::npos) << run.out;

    QuillRun lingo = quill("info --lingo " + song);
    EXPECT_EQ(lingo.status, 0) << lingo.err;
    EXPECT_NE(lingo.out.find("track1 = [#name: \"Lead\", #channel: 1, #programchange: 5, #parts: "
                             "[[[0, 1, 1, 0], [[0, 144, 72, 110, 440]"),
              std::string::npos)
        << lingo.out;
    std::remove(song.c_str());
}

// Reading commands work with no SoundFont at all: they never load one. Listing the outputs is
// one of them. Switched off, the synthesizer is silent and keeps its place as output 1.
TEST(QuillCommands, CommandsWhereNothingPlaysLoadNoSoundFont) {
    const std::string song = writeSmallSong();
    const std::string png = scratch("nosound.png");
    const std::string noSoundFont = "QUILL_AUDIO=null QUILL_SOUNDFONT=/nonexistent/none.sf2";
    for (const std::string& arguments :
         {"info " + song, "info --lingo " + song, "roll " + song + " " + png,
          std::string("methods"), std::string("outputs")}) {
        QuillRun run = quill(arguments, noSoundFont);
        EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
        EXPECT_EQ(run.err.find("SoundFont"), std::string::npos) << arguments << ": " << run.err;
    }
    const std::string script = scratch("outputs.lingo");
    std::ofstream(script) << "put qxGetOutputList()\n";
    EXPECT_EQ(quill("run " + script, "QUILL_AUDIO=off").out, "[\"Internal Synthesizer\"]\n");
    EXPECT_EQ(quill("run " + script, "QUILL_AUDIO=null").out, "[\"Internal Synthesizer\"]\n");
    for (const std::string& path : {song, png, script})
        std::remove(path.c_str());
}

TEST(QuillCommands, BadUsageAndUnreadableFilesHaveTheirExitCodes) {
    EXPECT_EQ(quill("play").status, 2);
    EXPECT_EQ(quill("play x.mid --loop 3 1").status, 2);
    EXPECT_EQ(quill("roll only-one-argument.mid").status, 2);
    // An option where a value belongs, or an empty value, is no file or output to use.
    for (const char* args :
         {"play x.mid --wav --seconds 1", "play x.mid --wav ''", "play x.mid --output ''"}) {
        QuillRun run = quill(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find(" needs "), std::string::npos) << args << ": " << run.err;
    }
    QuillRun missing = quill("play /nonexistent/song.mid");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
    const std::string text = scratch("text.mid");
    std::ofstream(text) << "not a MIDI file";
    QuillRun notMidi = quill("info " + text);
    EXPECT_EQ(notMidi.status, 1);
    EXPECT_NE(notMidi.err.find("not a Standard MIDI File"), std::string::npos) << notMidi.err;
    std::remove(text.c_str());
}

// The seconds of music a render reports ("N s of music and the release tail").
double renderedMusic(const std::string& out) {
    const size_t at = out.find(" s of music");
    if (at == std::string::npos) return -1;
    const size_t begin = out.rfind('(', at);
    return std::atof(out.substr(begin + 1, at - begin - 1).c_str());
}

// Files played as they are written: from their own tick 0 (a leading rest is heard as one), at
// the tempo in force where a start falls, a chunk over 64 KiB split whole, --from inside a loop
// only. The fixture: 4/4 at 120 bpm, a second's rest, 60 bpm from bar 3 (4 s in), the last note
// ending with bar 4 (12 s in); and a format-0 chunk of two channels behind 70000 bytes of text.
TEST(QuillCommands, FilesPlayAsWritten) {
    Folder folder("as-written");
    std::vector<uint8_t> timeline{0x00, 0xFF, 0x58, 0x04, 4,    2,    24,   8,
                                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 120 bpm
                                  0x87, 0x40, 0x90, 60,   100,                     // tick 960
                                  0x96, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 3840: 60
                                  0x9E, 0x00, 0x80, 60,   0};                      // 7680
    const auto end = endOfTrack();
    timeline.insert(timeline.end(), end.begin(), end.end());
    const std::string rest = folder / "rest.mid";
    writeBytes(rest, smf({timeline}));
    std::vector<uint8_t> large{0x00, 0xFF, 0x01};
    putVarLen(large, 70000);
    large.insert(large.end(), 70000, 'x');
    for (int i = 0; i < 8; ++i)
        large.insert(large.end(), {0x00, 0x90, 60, 100, 0x00, 0x91, 64, 100, 0x83, 0x60, 0x80, 60,
                                   0, 0x00, 0x81, 64, 0});
    large.insert(large.end(), end.begin(), end.end());
    const std::string big = folder / "big.mid";
    writeBytes(big, smf({large}));
    // Eight quarters at 558140 us each (107.5 bpm, which the song model keeps as 107).
    std::vector<uint8_t> fractional{0x00, 0xFF, 0x51, 0x03, 0x08, 0x84, 0x3C, 0x00, 0x90, 60, 100};
    putVarLen(fractional, 8 * 480);
    fractional.insert(fractional.end(), {0x80, 60, 0});
    fractional.insert(fractional.end(), end.begin(), end.end());
    const std::string exact = folder / "exact.mid";
    writeBytes(exact, smf({fractional}));

    // What render says of the music, and when its first sound comes.
    struct Render {
        std::string arguments;
        double music;       // seconds, worked out by hand
        double firstSound;  // seconds into the WAV
    } renders[] = {
        {rest, 12.0, 1.0},                  // the rest is part of the music
        {rest + " --tempo 240", 4.0, 0.5},  // 960 ticks at 240 bpm
        {rest + " --from 3", 8.0, -1},      // all at 60 bpm: the note is held from bar 1
        {rest + " --from 2", 10.0, -1},
        {exact, 4.465, 0.0},                    // 8 x 0.55814 s, where 107 bpm gives 4.486
        {exact + " --tempo 50%", 8.930, 0.0},   // the quarter twice as long; 54 bpm gives 8.889
        {big + " --split-channels", 4.0, 0.0},  // 8 quarter notes at 120 bpm
        {big, 4.0, 0.0},
    };
    const std::string wav = folder / "out.wav";
    for (const Render& r : renders) {
        QuillRun render = quill("render " + r.arguments + " " + wav, "-u QUILL_AUDIO");
        ASSERT_EQ(render.status, 0) << r.arguments << ": " << render.err;
        EXPECT_NEAR(renderedMusic(render.out), r.music, 0.002) << r.arguments << ": " << render.out;
        if (r.firstSound >= 0) {
            EXPECT_NEAR(firstSound(wav), r.firstSound, 0.03) << r.arguments;
        }
    }
    // A script sees the song model's whole bpm, even with the setting in the caller's
    // environment.
    const std::string tempoScript = folder / "tempo.ls";
    std::ofstream(tempoScript) << "song = new(xtra \"quillXtra\", 0)\nput qxOpenSMF(song, \""
                               << exact << "\")\nput qxGetTempoList(song)\n";
    QuillRun script = quill("run " + tempoScript, "QUILL_FILE_EVENTS=written");
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out, "0\n[[0, 107]]\n");
    // Both channels of the large chunk are there, each a track of its own when split.
    QuillRun split = quill("info --split-channels " + big);
    EXPECT_NE(split.out.find(
                  "  1                                1        0  -          1      16       8"),
              std::string::npos)
        << split.out;
    EXPECT_NE(split.out.find(
                  "  2  ch 2                          2        0  -          1      16       8"),
              std::string::npos)
        << split.out;
    QuillRun whole = quill("info " + big);
    EXPECT_NE(whole.out.find("channels 1-2 of its chunk play as one"), std::string::npos)
        << whole.out;

    // --from with --loop: inside the loop it enters there; outside it, or past the song, it is
    // refused.
    struct Usage {
        std::string arguments;
        int status;
        std::string said;
    } usages[] = {
        {"play " + rest + " --from 1 --loop 3 3", 2,
         "--from 1 lies outside the loop (bars 3 to 3)"},
        {"render " + rest + " " + wav + " --from 4 --loop 2 3 --seconds 1", 2,
         "--from 4 lies outside the loop (bars 2 to 3)"},
        {"render " + rest + " " + wav + " --from 3 --loop 2 3 --seconds 1", 0, "1.000 s of music"},
        {"play " + rest + " --from 2 --loop 2 3 --seconds 0.2", 0, "looping"},
        // A bar the song never reaches is refused, as the roll refuses it, not played as silence.
        {"play " + rest + " --from 100", 1, "bar 100 is past its end"},
        {"render " + rest + " " + wav + " --loop 100 200 --seconds 1", 1,
         "bar 100 is past its end"},
        // --wav records the internal synthesizer, which --output may name.
        {"play " + rest + " --output 1 --wav " + wav + " --seconds 0.2", 0, "wrote " + wav},
        {"play " + rest + " --output Internal --wav " + wav + " --seconds 0.2", 0, "wrote " + wav},
    };
    for (const Usage& u : usages) {
        QuillRun run = quill(u.arguments);
        EXPECT_EQ(run.status, u.status) << u.arguments << ": " << run.err;
        EXPECT_NE((run.err + run.out).find(u.said), std::string::npos)
            << u.arguments << ": " << run.err << run.out;
    }

    // A SoundFont that cannot be read is named as the cause, for play as for render; a FIFO is
    // not opened, which would wait for a writer.
    const std::string fifo = scratch("waiting.sf2");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& soundFont : {std::string("/nonexistent/none.sf2"), fifo}) {
        for (const std::string& command : {"play " + rest, "render " + rest + " " + wav}) {
            QuillRun run = quill(command, "-u QUILL_AUDIO QUILL_SOUNDFONT=" + soundFont);
            EXPECT_EQ(run.status, 1) << command << ": " << run.err;
            EXPECT_NE(run.err.find("cannot read the SoundFont " + soundFont), std::string::npos)
                << command << ": " << run.err;
            EXPECT_EQ(run.err.find("sound device"), std::string::npos)
                << command << ": " << run.err;
        }
    }
    std::remove(fifo.c_str());
    // Its name is shown escaped: a terminal's control sequence in it does nothing.
    const QuillRun escaped =
        quill("play " + rest, "-u QUILL_AUDIO QUILL_SOUNDFONT='/nonexistent/\x1b[2J.sf2'");
    EXPECT_EQ(escaped.status, 1);
    EXPECT_NE(escaped.err.find("cannot read the SoundFont /nonexistent/"), std::string::npos)
        << escaped.err;
    EXPECT_EQ(escaped.err.find("cannot read the SoundFont /nonexistent/\x1b"), std::string::npos)
        << escaped.err;
    // So it is in the synthesizer's own line, for a file that can be read but is no SoundFont.
    const std::string broken = scratch("broken\x1b[2J.sf2");
    std::ofstream(broken) << "not a SoundFont at all";
    const QuillRun unloaded = quill("render " + rest + " " + wav + " --soundfont '" + broken + "'");
    EXPECT_EQ(unloaded.status, 1);
    EXPECT_NE(unloaded.err.find("internal synthesizer unavailable: cannot load SoundFont " +
                                scratch("broken\\x1B[2J.sf2")),
              std::string::npos)
        << unloaded.err;
    EXPECT_EQ(unloaded.err.find('\x1b'), std::string::npos) << unloaded.err;
    std::remove(broken.c_str());
}

TEST(QuillCommands, PlayRendersTheSongIntoAWavFile) {
    const std::string song = writeSmallSong();
    const std::string wav = scratch("song.wav");
    QuillRun run = quill("play " + song + " --wav " + wav, "-u QUILL_AUDIO");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("played"), std::string::npos) << run.out;

    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    ASSERT_GT(info.samplerate, 0);

    // Sound from the start until about the song's one second (plus its release), then quiet.
    const int window = info.samplerate / 20;
    double lastLoud = -1;
    double firstLoud = -1;
    for (sf_count_t start = 0; start + window <= info.frames; start += window) {
        double energy = 0;
        for (sf_count_t f = start; f < start + window; ++f) {
            const float s = samples[static_cast<size_t>(f * info.channels)];
            energy += static_cast<double>(s) * s;
        }
        if (std::sqrt(energy / window) > 0.01) {
            const double at = static_cast<double>(start) / info.samplerate;
            if (firstLoud < 0) firstLoud = at;
            lastLoud = at;
        }
    }
    EXPECT_GE(firstLoud, 0) << "no sound in the file";
    EXPECT_LT(firstLoud, 0.5);
    EXPECT_GT(lastLoud, 0.7) << "the sound stops before the song does";
    EXPECT_LT(lastLoud, 2.5) << "sound long after the song ended";
    std::remove(wav.c_str());
    std::remove(song.c_str());
}

TEST(QuillCommands, RollDrawsAPictureOfTheRequestedSize) {
    const std::string song = writeSmallSong();
    const std::string png = scratch("roll.png");
    QuillRun run = quill("roll " + song + " " + png + " --size 640x360");
    ASSERT_EQ(run.status, 0) << run.err;
    cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 640);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 360);
    // Count pixels that are neither the background nor the grey of the grid: the notes.
    const unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    int coloured = 0;
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 640; ++x) {
            const unsigned char* p = data + y * stride + x * 4;  // B, G, R, A
            const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            if (spread > 60) ++coloured;
        }
    }
    cairo_surface_destroy(picture);
    EXPECT_GT(coloured, 500) << "no notes drawn";
    std::remove(png.c_str());
    std::remove(song.c_str());
}

// Four bars, the third in 3/4: "Lead & <1>" on channel 1 plays three quarter notes of C4 one
// after another in bar 1, then one note in each later bar, the last at tick 5400 (bar 4 by the
// file's meter, bar 3 by its first signature alone); "Kit" on channel 10 strikes the bass drum
// twice and the snare once in bar 1, and the bass drum once in bar 3.
std::string writeRollSong(const std::string& path) {
    std::vector<uint8_t> conductor{0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8};
    putVarLen(conductor, 3840);
    conductor.insert(conductor.end(), {0xFF, 0x58, 0x04, 3, 2, 24, 8, 0x00, 0xFF, 0x2F, 0x00});
    const std::string leadName = "Lead & <1>";
    std::vector<uint8_t> lead{0x00, 0xFF, 0x03, static_cast<uint8_t>(leadName.size())};
    lead.insert(lead.end(), leadName.begin(), leadName.end());
    int64_t at = 0;
    const auto note = [&](std::vector<uint8_t>& events, int channel, int pitch, int64_t on,
                          int64_t off) {
        putVarLen(events, static_cast<uint32_t>(on - at));
        events.insert(events.end(),
                      {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(pitch), 100});
        putVarLen(events, static_cast<uint32_t>(off - on));
        events.insert(events.end(),
                      {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(pitch), 0});
        at = off;
    };
    for (const auto& [pitch, on, off] :
         std::vector<std::tuple<int, int64_t, int64_t>>{{60, 0, 480},
                                                        {60, 480, 960},
                                                        {60, 960, 1440},
                                                        {62, 1920, 2400},
                                                        {64, 3840, 4320},
                                                        {65, 5400, 5600}})
        note(lead, 0, pitch, on, off);
    lead.insert(lead.end(), {0x00, 0xFF, 0x2F, 0x00});
    at = 0;
    std::vector<uint8_t> kit{0x00, 0xFF, 0x03, 3, 'K', 'i', 't'};
    for (const auto& [pitch, on] :
         std::vector<std::pair<int, int64_t>>{{36, 0}, {36, 480}, {38, 960}, {36, 3840}})
        note(kit, 9, pitch, on, on + 60);
    kit.insert(kit.end(), {0x00, 0xFF, 0x2F, 0x00});
    writeBytes(path, smf({conductor, lead, kit}));
    return path;
}

// Occurrences of needle in text.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The most runs of note colour along any one row of the picture's left 70 percent: notes
// that merge into one bar are one run.
int mostRunsInARow(const std::string& png) {
    cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) return -1;
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    const unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    int most = 0;
    for (int y = 0; y < height; ++y) {
        int runs = 0;
        bool inside = false;
        for (int x = 0; x < width * 7 / 10; ++x) {
            const unsigned char* p = data + y * stride + x * 4;  // B, G, R, A
            const bool coloured = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
            if (coloured && !inside) ++runs;
            inside = coloured;
        }
        most = std::max(most, runs);
    }
    cairo_surface_destroy(picture);
    return most;
}

TEST(QuillCommands, RollDrawsBarsDrumsAndEveryTrackAsPngOrSvg) {
    Folder folder("roll");
    const std::string song = writeRollSong(folder / "song.mid");

    // The whole song as SVG: every note and drum stroke, the drums named on rows of their own,
    // the legend whole with its names escaped, the velocity key.
    QuillRun whole = quill("roll " + song + " " + (folder / "whole.SVG"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string svg = jack_test::readFile(folder / "whole.SVG");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    EXPECT_EQ(occurrences(svg, "class=\"note\""), 6u);
    EXPECT_EQ(occurrences(svg, "class=\"note-on\""), 6u);
    EXPECT_EQ(occurrences(svg, "class=\"drum\""), 4u);
    EXPECT_EQ(occurrences(svg, "class=\"drum-row\""), 2u);
    EXPECT_NE(svg.find(">Bass Drum 1</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Acoustic Snare</text>"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "class=\"legend\""), 2u);
    EXPECT_NE(svg.find(">1  Lead &amp; &lt;1&gt;  ch 1</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">2  Kit  ch 10 drums</text>"), std::string::npos);
    EXPECT_EQ(svg.find("legend-more"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "class=\"velocity-swatch\""), 5u);
    EXPECT_NE(svg.find(">velocity</text>"), std::string::npos);

    // Bars 2 and 3 by the file's meter: the note in each, and the one drum stroke of bar 3.
    QuillRun bars = quill("roll " + song + " " + (folder / "bars.svg") + " --bars 2 3");
    ASSERT_EQ(bars.status, 0) << bars.err;
    const std::string part = jack_test::readFile(folder / "bars.svg");
    EXPECT_EQ(occurrences(part, "class=\"note\""), 2u);
    EXPECT_EQ(occurrences(part, "class=\"drum\""), 1u);
    EXPECT_EQ(part.find("Acoustic Snare"), std::string::npos);
    EXPECT_NE(part.find("class=\"bar-number\""), std::string::npos);
    for (const char* number : {">2</text>", ">3</text>"})
        EXPECT_NE(part.find(number), std::string::npos) << number;
    EXPECT_NE(part.find("bars 2-3"), std::string::npos) << "the title says which bars";

    // As PNG: the three notes of one pitch in bar 1 are three bars of colour, not one.
    QuillRun png = quill("roll " + song + " " + (folder / "bar1.png") + " --bars 1 1");
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(mostRunsInARow(folder / "bar1.png"), 3);

    // Bars that are not there, and targets that are refused, before anything is written.
    mkdir((folder / "folder.svg").c_str(), 0700);
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } refused[] = {
        {"roll " + song + " " + (folder / "x.svg") + " --bars 3 2", 2, "--bars takes two bar"},
        {"roll " + song + " " + (folder / "x.svg") + " --bars 0 1", 2, "--bars takes two bar"},
        {"roll " + song + " " + (folder / "x.svg") + " --bars 2", 2, "usage: quill roll"},
        {"roll " + song + " " + (folder / "x.svg") + " --bars 5 6", 1,
         "the song has 4 bars, bar 5 is past its end"},
        {"roll " + song + " " + (folder / "folder.svg"), 1, "folder.svg: is a directory"},
    };
    for (const auto& c : refused) {
        QuillRun run = quill(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
    rmdir((folder / "folder.svg").c_str());
    EXPECT_EQ(filesIn(folder.path),
              (std::vector<std::string>{"bar1.png", "bars.svg", "song.mid", "whole.SVG"}));
}

// Sixty tracks of one note each: the first 24 in colours of their own; every track in the
// legend of the usual picture, and in a small one as many as fit and a line that counts the rest.
TEST(QuillCommands, RollLegendListsEveryTrackOrSaysHowManyMore) {
    Folder folder("legend");
    std::vector<std::vector<uint8_t>> chunks;
    for (int t = 0; t < 60; ++t) {
        const std::string name = "Part " + std::to_string(t + 1);
        std::vector<uint8_t> events{0x00, 0xFF, 0x03, static_cast<uint8_t>(name.size())};
        events.insert(events.end(), name.begin(), name.end());
        events.insert(events.end(),
                      {0x00, static_cast<uint8_t>(0x90 | (t % 9)), static_cast<uint8_t>(40 + t),
                       127, 0x83, 0x60, static_cast<uint8_t>(0x80 | (t % 9)),
                       static_cast<uint8_t>(40 + t), 0, 0x00, 0xFF, 0x2F, 0x00});
        chunks.push_back(events);
    }
    const std::string song = folder / "many.mid";
    writeBytes(song, smf(chunks));

    QuillRun big = quill("roll " + song + " " + (folder / "big.svg"));
    ASSERT_EQ(big.status, 0) << big.err;
    const std::string svg = jack_test::readFile(folder / "big.svg");
    EXPECT_EQ(occurrences(svg, "class=\"legend\""), 60u);
    EXPECT_NE(svg.find(">60  Part 60  ch 6</text>"), std::string::npos);
    EXPECT_EQ(svg.find("legend-more"), std::string::npos);
    std::vector<std::string> colours;
    for (size_t at = svg.find("class=\"note\""); at != std::string::npos;
         at = svg.find("class=\"note\"", at + 1))
        colours.push_back(svg.substr(svg.find("fill=\"", at) + 6, 7));
    ASSERT_EQ(colours.size(), 60u);
    std::sort(colours.begin(), colours.begin() + 24);
    EXPECT_EQ(std::unique(colours.begin(), colours.begin() + 24) - colours.begin(), 24);

    QuillRun small = quill("roll " + song + " " + (folder / "small.svg") + " --size 400x300");
    ASSERT_EQ(small.status, 0) << small.err;
    const std::string few = jack_test::readFile(folder / "small.svg");
    const size_t listed = occurrences(few, "class=\"legend\"");
    EXPECT_GT(listed, 5u);
    EXPECT_LT(listed, 60u);
    EXPECT_NE(few.find(">+" + std::to_string(60 - listed) + " more</text>"), std::string::npos)
        << few;
}

// Notes far narrower than a pixel are drawn once a pixel, not once a note: 200,000 notes of one
// pitch give a picture of about as many elements as the roll has pixel columns.
TEST(QuillCommands, RollOfManyNotesIsBoundedByItsPixels) {
    Folder folder("dense");
    const std::string dense = writeLargeSong("dense.mid", 200000);
    QuillRun packed = quill("roll " + dense + " " + (folder / "dense.svg"));
    ASSERT_EQ(packed.status, 0) << packed.err;
    const size_t drawn = occurrences(jack_test::readFile(folder / "dense.svg"), "class=\"note\"");
    EXPECT_GT(drawn, 500u);
    EXPECT_LT(drawn, 5000u);
    std::remove(dense.c_str());
}

TEST(QuillCommands, EveryExampleScriptRuns) {
    struct Example {
        const char* script;
        const char* expected;
    };
    const Example examples[] = {
        {"play-demo.lingo", "tempo [[0, 132]]"},
        {"echo-keyboard.lingo", "outputs [\"Internal Synthesizer\"]"},
        {"make-folders.lingo", "Quill"},
    };
    for (const Example& example : examples) {
        QuillRun run =
            quill(std::string("run ") + QUILL_SOURCE_DIR + "/examples/" + example.script);
        EXPECT_EQ(run.status, 0) << example.script << ": " << run.err;
        EXPECT_NE(run.out.find(example.expected), std::string::npos) << example.script << ":\n"
                                                                     << run.out << run.err;
        EXPECT_EQ(run.err.find("error"), std::string::npos) << example.script << ": " << run.err;
    }
}

TEST(QuillCommands, MonitorPrintsNotesFromAJackSequencer) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midiseq"))
        GTEST_SKIP() << "jackd or jack_midiseq is not installed";
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    // Note 60 every quarter second, held for a quarter of it.
    const std::string seqLog = scratch("midiseq.log");
    auto sequencer =
        server.peer({"jack_midiseq", "quill-cli-seq", "12000", "0", "60", "3000"}, seqLog);
    ASSERT_TRUE(jack_test::eventually([&] {
        jack_test::TestClient probe("quill-cli-probe");
        if (!probe.ready()) return false;
        const char** ports =
            jack_get_ports(probe.get(), "quill-cli-seq:.*", JACK_DEFAULT_MIDI_TYPE, 0);
        const bool found = ports != nullptr;
        jack_free(ports);
        return found;
    })) << jack_test::readFile(seqLog);

    QuillRun run = quill("monitor --seconds 3", "QUILL_AUDIO=null QUILL_MIDI=jack");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("note-on  ch 1   C4 (60)"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("note-off"), std::string::npos) << run.out;
    std::remove(seqLog.c_str());
}

TEST(QuillCommands, EveryCommandThatReadsAFileRefusesWhatIsNotARegularFile) {
    Folder folder("inputs");
    const std::string fifo = folder / "pipe.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = folder / "songs.mid";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    struct Input {
        std::string path;
        const char* reason;
    } inputs[] = {{fifo, "not a regular file"},
                  {"/dev/zero", "not a regular file"},
                  {directory, "is a directory"},
                  {folder / "missing.mid", "no such file"},
                  // Shown escaped: a terminal's control sequence in the name does nothing.
                  {folder / "gone\x1b[2J.mid", "no such file"}};
    for (const Input& input : inputs) {
        for (const std::string& command :
             {"info " + input.path, "info --lingo " + input.path, "play " + input.path,
              "render " + input.path + " " + (folder / "out.wav"),
              "roll " + input.path + " " + (folder / "out.png"), "run " + input.path,
              "run --script " + input.path}) {
            QuillRun run = quill(command);
            EXPECT_EQ(run.status, 1) << command << ": " << run.err;
            EXPECT_NE(run.err.find(std::string(": ") + input.reason + "\n"), std::string::npos)
                << command << ": " << run.err;
            EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << command << ": " << run.err;
        }
    }
    rmdir(directory.c_str());
    EXPECT_EQ(filesIn(folder.path), std::vector<std::string>{"pipe.mid"}) << "no output was made";
}

TEST(QuillCommands, FilesMadeToCostTimeOrMemoryEndInBoundedTime) {
    Folder folder("bounded");
    // A 1/128 time signature and one note 2^31 ticks long: 143 million bars.
    std::vector<uint8_t> longNote{0x00, 0xFF, 0x58, 0x04, 0x01, 0x07,
                                  0x18, 0x08, 0x00, 0x90, 0x3C, 0x64};
    putVarLen(longNote, 4473925);  // at division 1: 2^31 ticks of the song's 480
    longNote.insert(longNote.end(), {0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    writeBytes(folder / "long.mid", smf({longNote}, 1));
    QuillRun roll = quill("roll " + (folder / "long.mid") + " " + (folder / "long.png"));
    EXPECT_EQ(roll.status, 0) << roll.err;
    QuillRun length = quill("info " + (folder / "long.mid"));
    EXPECT_NE(length.out.find("143165577 bars, 2147483647 ticks"), std::string::npos) << length.out;

    // Note-ons without note-offs, each waiting for one: 200,000 of them.
    std::vector<uint8_t> onsOnly;
    for (int i = 0; i < 200000; ++i)
        onsOnly.insert(onsOnly.end(), {0x00, 0x90, static_cast<uint8_t>(i % 128), 0x64});
    const auto end = endOfTrack();
    onsOnly.insert(onsOnly.end(), end.begin(), end.end());
    writeBytes(folder / "ons.mid", smf({onsOnly}));
    QuillRun ons = quill("info " + (folder / "ons.mid"));
    EXPECT_EQ(ons.status, 0) << ons.err;
    EXPECT_NE(ons.out.find("200000  200000"), std::string::npos) << ons.out;

    // A small song with bank selects, then a hole of 1.5 GB: the bank scan reads what it needs,
    // and the program holds far less than the file's size.
    writeBytes(folder / "sparse.mid",
               smf({{0x00, 0xB0, 0x00, 0x05, 0x00, 0xB0, 0x20, 0x02, 0x00, 0xC0, 0x07, 0x00,
                     0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    ASSERT_EQ(truncate((folder / "sparse.mid").c_str(), 1500ll << 20), 0);
    Running sparse({"info", folder / "sparse.mid"}, {});
    EXPECT_EQ(sparse.wait(), 0) << sparse.err();
    EXPECT_NE(sparse.out().find("  5:2  "), std::string::npos) << sparse.out();
    EXPECT_LT(sparse.peakKilobytes(), 500 * 1024);
}

// Memory that runs out while info reads the song back is said, and fails the command: a copy the
// sequencer could not make showed as a song without parts, with status 0. A sanitizer's build
// reserves more address space than the limit allows, so there it is left out.
TEST(QuillCommands, InfoThatRunsOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's build cannot run under an address space limit";
#endif
    const std::string large = writeLargeSong("memory.mid");  // about 800 MB as a song
    const std::string err = scratch("memory.err");
    const int raw = std::system(("ulimit -v 400000 && QUILL_MIDI=virtual QUILL_AUDIO=null " +
                                 std::string(QUILL_BIN_DIR) + "/quill --xtras " + QUILL_XTRAS_DIR +
                                 " info " + large + " >/dev/null 2>" + err)
                                    .c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_NE(jack_test::readFile(err).find("out of memory"), std::string::npos)
        << jack_test::readFile(err);
    std::remove(err.c_str());
    std::remove(large.c_str());
}

// Under a memory limit at several sizes, render (on its chosen lanes and on four) and play of an
// orchestral song either finish or end with "out of memory" and status 1: never a crash, never
// a hang, whether the SoundFont's load, a lane's load, a thread or the song runs out.
TEST(QuillCommands, RenderAndPlayUnderAMemoryLimitFinishOrSayOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's build cannot run under an address space limit";
#endif
    const std::string song =
        std::string(QUILL_SHARED_MIDI_DIR) + "/bartok-concerto-orchestra-36trk.mid";
    const std::string wav = scratch("memory.wav");
    const std::string err = scratch("memory-limit.err");
    const struct {
        const char* environment;
        std::string arguments;
    } runs[] = {
        {"", "render " + song + " " + wav + " --seconds 2"},
        {"QUILL_RENDER_CORES=4", "render " + song + " " + wav + " --seconds 2"},
        {"", "play " + song + " --seconds 0.3"},
    };
    for (const int limit : {150000, 250000, 400000, 700000}) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::to_string(limit) + " KB: " + run.environment + " " + run.arguments);
            const int raw =
                std::system(("ulimit -v " + std::to_string(limit) +
                             " && timeout -k 5 60 env QUILL_MIDI=virtual " + "QUILL_AUDIO=null " +
                             run.environment + " " + QUILL_BIN_DIR + "/quill --xtras " +
                             QUILL_XTRAS_DIR + " " + run.arguments + " >/dev/null 2>" + err)
                                .c_str());
            const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            const std::string said = jack_test::readFile(err);
            EXPECT_TRUE(status == 0 || status == 1) << "status " << status << ": " << said;
            if (status == 1) {
                EXPECT_NE(said.find("out of memory"), std::string::npos) << said;
            }
        }
    }
    std::remove(wav.c_str());
    std::remove(err.c_str());
}

// A script that reads a large track back under address-space limits of several sizes either
// gets all of it or is told it ran out of memory (by qxOpenSMF or qxGetTrack, with the no-memory
// code): never a copy with events missing and no word. With room enough it gets all.
TEST(QuillCommands, AScriptReadingATrackUnderAMemoryLimitGetsAllOrIsTold) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's build cannot run under an address space limit";
#endif
    const std::string large = writeLargeSong("copied.mid", 400000);  // 800,000 events
    const std::string script = scratch("copied.ls");
    std::ofstream(script) << "song = new(xtra \"quillXtra\", 1)\nput qxOpenSMF(song, \"" << large
                          << "\")\nt = qxGetTrack(song, 1)\nput count(getAt(getAt(t, 1), 2))\n";
    const std::string out = scratch("copied.out");
    for (const int kilobytes : {130000, 1000000}) {
        const int raw = std::system(("ulimit -v " + std::to_string(kilobytes) +
                                     " && QUILL_MIDI=virtual QUILL_AUDIO=null " +
                                     std::string(QUILL_BIN_DIR) + "/quill --xtras " +
                                     QUILL_XTRAS_DIR + " run " + script + " >" + out + " 2>&1")
                                        .c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const std::string said = jack_test::readFile(out);
        if (status == 0) {
            EXPECT_EQ(said, "0\n800000\n") << kilobytes;
        } else {
            EXPECT_EQ(status, 1) << kilobytes << ": " << said;
            EXPECT_NE(said.find("-2147221502"), std::string::npos) << kilobytes << ": " << said;
            EXPECT_EQ(said.find("800000"), std::string::npos) << kilobytes << ": " << said;
        }
        if (kilobytes == 1000000) {
            EXPECT_EQ(status, 0) << said;
        }
    }
    for (const std::string& path : {large, script, out})
        std::remove(path.c_str());
}

TEST(QuillCommands, TextFromTheFileIsEscapedAndInfoLingoReadsBackTheSame) {
    Folder folder("names");
    const std::string name =
        "A\"b\x1b[2Jc\td\\e\xc2\x9b"
        "f\xff";
    std::vector<uint8_t> events{0x00, 0xFF, 0x03, static_cast<uint8_t>(name.size())};
    events.insert(events.end(), name.begin(), name.end());
    events.insert(events.end(),
                  {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    const std::string song = folder / "names.mid";
    writeBytes(song, smf({events}));

    QuillRun info = quill("info " + song);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
    EXPECT_NE(info.out.find("A\"b\\x1B[2Jc\\x09d\\\\e"), std::string::npos) << info.out;
    QuillRun roll = quill("roll " + song + " " + (folder / "names.png"));
    EXPECT_EQ(roll.status, 0) << roll.err;

    QuillRun lingo = quill("info --lingo " + song);
    ASSERT_EQ(lingo.status, 0) << lingo.err;
    EXPECT_EQ(lingo.out.find('\x1b'), std::string::npos);
    // Read back by quill run: the name, byte for byte, and the rest of the track.
    const std::string script = folder / "readback.ls";
    std::ofstream(script, std::ios::binary)
        << lingo.out << "n = track1.name\nput length(n)\n"
        << "repeat with i = 1 to length(n)\n  put charToNum(chars(n, i, i))\nend repeat\n"
        << "put track1.channel\nput track1.parts[1][2][1]\n";
    QuillRun back = quill("run " + script);
    ASSERT_EQ(back.status, 0) << back.err << lingo.out;
    std::string expected = std::to_string(name.size()) + "\n";
    for (const char c : name)
        expected += std::to_string(static_cast<unsigned char>(c)) + "\n";
    expected += "1\n[0, 144, 60, 100, 96]\n";  // the command keeps the file's channel 1
    EXPECT_EQ(back.out, expected) << lingo.out;
}

TEST(QuillCommands, OutputsNeverReplaceTheInputOrAFileLeftAsItWas) {
    Folder folder("outputs");
    const std::string song = writeSmallSong();
    const std::string keep = folder / "keep.wav";
    std::ofstream(keep) << "the previous take";
    std::ofstream(folder / "text.mid") << "not a MIDI file";
    // Loads that fail leave the WAV alone.
    for (const std::string& input : {std::string("/dev/zero"), folder / "text.mid"}) {
        QuillRun run = quill("play " + input + " --wav " + keep);
        EXPECT_EQ(run.status, 1) << input;
        EXPECT_EQ(jack_test::readFile(keep), "the previous take") << input;
    }
    // An output that is the input, under any name, is refused.
    const std::string sameSong = folder / "same.wav";
    ASSERT_EQ(link(song.c_str(), sameSong.c_str()), 0);
    const std::string songBefore = jack_test::readFile(song);
    for (const std::string& command :
         {"play " + song + " --wav " + sameSong, "roll " + song + " " + sameSong,
          "roll " + song + " " + song}) {
        QuillRun run = quill(command);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << command << run.err;
        EXPECT_EQ(jack_test::readFile(song), songBefore) << command;
    }
    QuillRun rendered = quill("play " + song + " --seconds 1", "QUILL_AUDIO=render:" + sameSong);
    EXPECT_EQ(rendered.status, 1) << rendered.err;
    EXPECT_NE(rendered.err.find("is the input file"), std::string::npos) << rendered.err;
    EXPECT_EQ(jack_test::readFile(song), songBefore);
    EXPECT_EQ(filesIn(folder.path), (std::vector<std::string>{"keep.wav", "same.wav", "text.mid"}))
        << "no temporary file is left";

    // Without a sound device, the fallback WAV takes a free name beside the song.
    const std::string tune = folder / "tune.wav";  // a MIDI file with a WAV's name
    ASSERT_EQ(link(song.c_str(), tune.c_str()), 0);
    QuillRun fallback = quill("play " + tune, "-u QUILL_AUDIO");
    if (fallback.err.find("no sound device") == std::string::npos)
        GTEST_SKIP() << "a sound device opened: " << fallback.err;
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_EQ(jack_test::readFile(tune), songBefore);
    EXPECT_NE(fallback.err.find(folder / "tune-1.wav"), std::string::npos) << fallback.err;
    EXPECT_NE(fallback.out.find("wrote " + (folder / "tune-1.wav")), std::string::npos)
        << fallback.out;
    const std::string keepSong = folder / "keep.mid";
    ASSERT_EQ(link(song.c_str(), keepSong.c_str()), 0);
    // A line of the settings file that is no setting is said once: not again by the second run.
    const std::string config = scratch("fallback-config");
    ASSERT_EQ(std::system(("mkdir -p " + config + "/quill && echo 'bogus = 1' > " + config +
                           "/quill/config")
                              .c_str()),
              0);
    QuillRun beside = quill("play " + keepSong, "-u QUILL_AUDIO XDG_CONFIG_HOME=" + config);
    EXPECT_EQ(std::system(("rm -r " + config).c_str()), 0);
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(jack_test::readFile(keep), "the previous take");
    EXPECT_NE(beside.out.find("wrote " + (folder / "keep-1.wav")), std::string::npos) << beside.out;
    const size_t warning = beside.err.find("unknown setting \"bogus\"");
    EXPECT_NE(warning, std::string::npos) << beside.err;
    EXPECT_EQ(beside.err.find("unknown setting", warning + 1), std::string::npos) << beside.err;
    std::remove(song.c_str());
}

// Every command that writes a file takes the same rule: a device (a node made here, and a link to
// it), a FIFO or a folder is refused before anything is written, with status 1, and never
// waited on or replaced; nothing is left beside it.
TEST(QuillCommands, EveryCommandRefusesATargetThatIsNoRegularFile) {
    Folder folder("targets");
    const std::string song = writeSmallSong();
    const std::string device = folder / "device";
    const std::string fifo = folder / "fifo";
    const std::string directory = folder / "folder";
    const std::string link = folder / "link";
    const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(symlink(haveDevice ? device.c_str() : fifo.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        const char* reason;
        mode_t type;
    } targets[] = {
        {device, "not a regular file", S_IFCHR},
        {fifo, "not a regular file", S_IFIFO},
        {directory, "is a directory", S_IFDIR},
        {link, "not a regular file", static_cast<mode_t>(haveDevice ? S_IFCHR : S_IFIFO)}};
    for (const auto& target : targets) {
        if (target.path == device && !haveDevice) continue;
        const struct {
            std::string arguments;
            std::string environment;
        } commands[] = {
            {"render " + song + " " + target.path, "-u QUILL_AUDIO"},
            {"roll " + song + " " + target.path, "QUILL_AUDIO=null"},
            {"play " + song + " --wav " + target.path, "-u QUILL_AUDIO"},
            {"play " + song + " --seconds 1", "QUILL_AUDIO=render:" + target.path},
        };
        for (const auto& command : commands) {
            QuillRun run = quill(command.arguments, command.environment);
            EXPECT_EQ(run.status, 1) << command.arguments << ": " << run.err;
            EXPECT_NE(run.err.find("cannot write " + target.path + ": " + target.reason),
                      std::string::npos)
                << command.arguments << ": " << run.err;
            struct stat info {};
            EXPECT_TRUE(stat(target.path.c_str(), &info) == 0 &&
                        (info.st_mode & S_IFMT) == target.type)
                << command.arguments;
        }
    }
    rmdir(directory.c_str());
    std::vector<std::string> expected{"fifo", "link"};
    if (haveDevice) expected.insert(expected.begin(), "device");
    EXPECT_EQ(filesIn(folder.path), expected) << "nothing is left beside the targets";
    std::remove(song.c_str());
}

// A render killed outright leaves one temporary file, which names the process; the next write
// to the same target removes it. A picture stopped before or while its song loads leaves the
// previous one.
TEST(QuillCommands, AKilledWriterLeavesOneTemporaryThatTheNextWriteRemoves) {
    Folder folder("killed");
    const std::string song = writeSmallSong();
    const std::string wav = folder / "take.wav";
    std::ofstream(wav) << "the previous take";
    {
        Running render({"render", song, wav, "--loop", "1", "1", "--seconds", "100000"},
                       {"QUILL_AUDIO=default"});
        std::string temporary;
        ASSERT_TRUE(jack_test::eventually(
            [&] {
                for (const std::string& name : filesIn(folder.path)) {
                    struct stat info {};
                    if (name.rfind(".take.wav.quill-", 0) == 0 &&
                        stat((folder / name).c_str(), &info) == 0 && info.st_size > 100000)
                        temporary = name;
                }
                return !temporary.empty();
            },
            std::chrono::seconds(30)))
            << render.err();
        render.signal(SIGKILL);
        EXPECT_EQ(render.wait(), -1);
        EXPECT_EQ(filesIn(folder.path), (std::vector<std::string>{temporary, "take.wav"}));
    }
    QuillRun next = quill("render " + song + " " + wav, "-u QUILL_AUDIO");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(filesIn(folder.path), std::vector<std::string>{"take.wav"});
    EXPECT_NE(jack_test::readFile(wav), "the previous take");

    const std::string large = writeLargeSong("large-roll.mid");
    const std::string png = folder / "roll.png";
    for (const int delay : {0, 300}) {
        std::ofstream(png) << "the previous picture";
        Running roll({"roll", large, png}, {}, delay == 0 ? SIGTERM : 0);
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            roll.signal(SIGTERM);
        }
        EXPECT_EQ(roll.wait(), 128 + SIGTERM) << delay << " ms: " << roll.err();
        EXPECT_EQ(jack_test::readFile(png), "the previous picture") << delay << " ms";
        EXPECT_EQ(filesIn(folder.path), (std::vector<std::string>{"roll.png", "take.wav"}))
            << delay << " ms";
    }
    std::remove(large.c_str());
    std::remove(song.c_str());
}

TEST(QuillCommands, AFullDiskIsReportedAndLeavesNoPartialFile) {
    const std::string song = writeSmallSong();
    const std::string err = scratch("full.err");
    const int raw =
        std::system(("QUILL_MIDI=virtual QUILL_AUDIO=null " + std::string(QUILL_BIN_DIR) +
                     "/quill --xtras " + QUILL_XTRAS_DIR + " info " + song + " >/dev/full 2>" + err)
                        .c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_NE(jack_test::readFile(err).find("cannot write the output: No space left on device"),
              std::string::npos)
        << jack_test::readFile(err);
    std::remove(err.c_str());
    QuillRun device = quill("roll " + song + " /dev/full");
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.err.find("cannot write /dev/full: not a regular file"), std::string::npos)
        << device.err;

    // Past the file size limit (ulimit -f) a write fails as on a full disk: the program is not
    // ended by the signal with its temporary file left beside the target.
    {
        Folder limited("file-size-limit");
        for (const std::string target : {"keep.png", "keep.svg", "keep.wav"}) {
            const std::string path = limited / target;
            std::ofstream(path) << "the previous output";
            const std::string command = target == "keep.wav" ? "render " : "roll ";
            const std::string limitErr = scratch("limit.err");
            const int status =
                std::system(("ulimit -f 2; QUILL_MIDI=virtual QUILL_AUDIO=null " +
                             std::string(QUILL_BIN_DIR) + "/quill --xtras " + QUILL_XTRAS_DIR +
                             " " + command + song + " " + path + " >/dev/null 2>" + limitErr)
                                .c_str());
            const std::string said = jack_test::readFile(limitErr);
            std::remove(limitErr.c_str());
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << target << ": " << said;
            EXPECT_NE(said.find("cannot write " + path), std::string::npos) << said;
            EXPECT_EQ(jack_test::readFile(path), "the previous output") << target;
            EXPECT_EQ(filesIn(limited.path), std::vector<std::string>{target});
            std::remove(path.c_str());
        }
    }

    Folder disk("full-disk");
    if (mount("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
    const std::string keep = disk / "keep.wav";
    std::ofstream(keep) << "the previous take";
    // The WAV outgrows the disk within its first second.
    QuillRun wav = quill("play " + song + " --wav " + keep, "-u QUILL_AUDIO");
    EXPECT_EQ(wav.status, 1) << wav.out;
    EXPECT_NE(wav.err.find("No space left on device"), std::string::npos) << wav.err;
    EXPECT_NE(wav.err.find("quill: cannot write " + keep), std::string::npos) << wav.err;
    EXPECT_EQ(jack_test::readFile(keep), "the previous take");
    // The picture (about 12 KB) does not fit the little room left beside a filler.
    const std::string picture = disk / "keep.png";
    std::ofstream(picture) << "the previous picture";
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        filler << std::string(48 * 1024, 'x');
    }
    QuillRun roll = quill("roll " + song + " " + picture);
    EXPECT_EQ(roll.status, 1);
    EXPECT_NE(roll.err.find("cannot write " + picture + ": No space left on device"),
              std::string::npos)
        << roll.err;
    EXPECT_EQ(jack_test::readFile(picture), "the previous picture");
    EXPECT_EQ(filesIn(disk.path), (std::vector<std::string>{"filler", "keep.png", "keep.wav"}));
    std::remove(song.c_str());
}

TEST(QuillCommands, EveryStopSignalEndsTheCommandTheSameWayAtEveryStage) {
    Folder folder("signals");
    const std::string large = writeLargeSong("large.mid");
    const std::string song = writeSmallSong();
    const std::string keep = folder / "keep.wav";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        const std::string name = strsignal(signal);
        std::ofstream(keep) << "the previous take";
        // Before the file loads (the signal waits for the program to start) or while it loads:
        // nothing played, the WAV as it was.
        {
            Running play({"play", large, "--wav", keep}, {}, signal);
            EXPECT_EQ(play.wait(), 128 + signal) << name << " before the load: " << play.err();
            EXPECT_EQ(play.out(), "") << name;
        }
        {
            Running play({"play", large, "--wav", keep}, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            play.signal(signal);
            EXPECT_EQ(play.wait(), 128 + signal) << name << " while loading: " << play.err();
        }
        EXPECT_EQ(jack_test::readFile(keep), "the previous take") << name;
        EXPECT_EQ(filesIn(folder.path), std::vector<std::string>{"keep.wav"}) << name;
        // While playing: the command stops and shuts down.
        Running play({"play", song, "--loop", "1", "1"}, {});
        ASSERT_TRUE(
            jack_test::eventually([&] { return play.out().find("playing") != std::string::npos; },
                                  std::chrono::seconds(30)))
            << play.err();
        play.signal(signal);
        EXPECT_EQ(play.wait(), 128 + signal) << name << play.err();
        EXPECT_NE(play.out().find("stopped after"), std::string::npos) << name << play.out();
        // A script, waiting.
        const std::string script = folder / "wait.ls";
        std::ofstream(script) << "put 1\nwait 30000\nput 2\n";
        Running run({"run", script}, {});
        ASSERT_TRUE(
            jack_test::eventually([&] { return run.out() == "1\n"; }, std::chrono::seconds(30)))
            << run.err();
        run.signal(signal);
        EXPECT_EQ(run.wait(), 128 + signal) << name << run.err();
        EXPECT_NE(run.err().find("interrupted"), std::string::npos) << name << run.err();
        std::remove(script.c_str());
    }
    std::remove(large.c_str());
    std::remove(song.c_str());
}

// Output into a pipe whose reader has gone (quill ... | head) is reported and ends the command
// with status 1, in commands that would otherwise go on for ever too; one that plays stops as for
// a stop signal. A script and the monitor also end when their output is a full disk.
TEST(QuillCommands, OutputThatCannotBeWrittenIsReportedAndEndsTheCommand) {
    Folder folder("closed-pipe");
    const std::string song = writeSmallSong();
    const std::string script = folder / "forever.ls";
    std::ofstream(script) << "repeat while 1\n  put 1\nend repeat\n";
    const struct {
        std::vector<std::string> arguments;
        Running::Output output;
    } cases[] = {
        {{"info", song}, Running::kToClosedPipe},
        {{"methods"}, Running::kToClosedPipe},
        {{"help"}, Running::kToClosedPipe},
        {{"run", script}, Running::kToClosedPipe},
        {{"run", script}, Running::kToClosedPipeIgnoringSigpipe},
        {{"run", script}, Running::kToFullDisk},
        {{"play", song, "--loop", "1", "1"}, Running::kToClosedPipe},
        {{"monitor"}, Running::kToClosedPipe},
        {{"monitor"}, Running::kToFullDisk},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& a : c.arguments)
            name += a + " ";
        Running command(c.arguments, {}, 0, c.output);
        EXPECT_EQ(command.wait(), 1) << name << command.err();
        const std::string reason = c.output == Running::kToFullDisk
                                       ? "cannot write the output"
                                       : "cannot write the output: Broken pipe";
        EXPECT_NE(command.err().find(reason), std::string::npos) << name << command.err();
        // The output's failure is the report, not an interruption of the script.
        EXPECT_EQ(command.err().find("interrupted"), std::string::npos) << name << command.err();
    }
    std::remove(song.c_str());
}

// SIGTERM to a playing quill, as a service manager sends it: the peer hears the notes-off of
// the shutdown (all notes off on every channel) and the status is 143.
TEST(QuillCommands, SigtermSilencesAJackPeerForRunAndPlay) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    Folder folder("sigterm");
    const std::string dumpLog = folder / "dump.log";
    auto dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-stop-dump"}, dumpLog);
    const std::string song = writeSmallSong();
    const std::string script = folder / "hold.ls";
    std::ofstream(script) << "outputs = qxGetOutputList()\n"
                             "n = 0\n"
                             "repeat with i = 1 to outputs.count\n"
                             "  if offset(\"quill-stop-dump\", outputs[i]) > 0 then n = i\n"
                             "end repeat\n"
                             "if n = 0 then put \"no peer\"\n"
                             "qxSetOutput(n)\n"
                             "qxSendMIDI([144, 60, 100])\n"
                             "qxSendMIDI([145, 64, 100])\n"
                             "put \"sounding\"\n"
                             "wait 30000\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* started;  // in the program's output once the notes sound
    } cases[] = {
        {"run", {"run", script}, "sounding"},
        {"play", {"play", song, "--loop", "1", "1", "--output", "quill-stop-dump"}, "playing"},
    };
    for (const Case& c : cases) {
        // The peer's port takes connections once its client runs: try until a note arrives.
        std::string seen;
        bool sounded = false;
        for (int attempt = 0; attempt < 5 && !sounded; ++attempt) {
            std::ofstream(dumpLog, std::ios::trunc).flush();
            Running quillRun(c.arguments, {"QUILL_MIDI=jack"});
            if (!jack_test::eventually(
                    [&] { return quillRun.out().find(c.started) != std::string::npos; },
                    std::chrono::seconds(20)))
                continue;
            sounded = jack_test::eventually(
                [&] { return jack_test::readFile(dumpLog).find(" 9") != std::string::npos; },
                std::chrono::seconds(3));
            if (!sounded || quillRun.out().find("no peer") != std::string::npos) {
                sounded = false;
                continue;
            }
            quillRun.signal(SIGTERM);
            EXPECT_EQ(quillRun.wait(), 143) << c.what << ": " << quillRun.err();
            EXPECT_TRUE(jack_test::eventually([&] {
                seen = jack_test::readFile(dumpLog);
                return seen.find("bf 7b 00") != std::string::npos;
            })) << c.what
                << ": no notes-off reached the peer:\n"
                << seen;
            for (const char* off : {"b0 7b 00", "b1 7b 00"})
                EXPECT_NE(seen.find(off), std::string::npos) << c.what << ": " << off << "\n"
                                                             << seen;
            // Each held note gets a note-off of its own, before the channel messages.
            const size_t controllers = seen.find("b0 7b 00");
            if (std::string(c.what) == "run") {
                for (const char* off : {"80 3c 00", "81 40 00"})
                    EXPECT_LT(seen.find(off), controllers) << c.what << ": " << off << "\n" << seen;
            }
            EXPECT_LT(seen.find(" 8"), controllers) << c.what << ": no note-off first\n" << seen;
        }
        EXPECT_TRUE(sounded) << c.what << ": the peer never heard a note";
    }
    std::remove(song.c_str());
}

// A chunk on channel 1 (program 0) and one on channel 16 (program 40), notes from 0.5 s to 3 s
// at 120 bpm.
std::string writeChannelsOneAndSixteen(const std::string& path) {
    std::vector<uint8_t> one{0x00, 0xC0, 0x00};
    std::vector<uint8_t> sixteen{0x00, 0xCF, 40};
    for (int i = 0; i < 10; ++i) {
        putVarLen(one, i == 0 ? 480 : 120);
        one.insert(one.end(), {0x90, 60, 100});
        putVarLen(one, 120);
        one.insert(one.end(), {0x80, 60, 0});
        putVarLen(sixteen, i == 0 ? 480 : 120);
        sixteen.insert(sixteen.end(), {0x9F, 64, 100});
        putVarLen(sixteen, 120);
        sixteen.insert(sixteen.end(), {0x8F, 64, 0});
    }
    for (auto* events : {&one, &sixteen}) {
        const auto end = endOfTrack();
        events->insert(events->end(), end.begin(), end.end());
    }
    writeBytes(path, smf({one, sixteen}));
    return path;
}

// The command plays a file's channels where the file has them: a recorder peer gets channel 1's
// program and notes on channel 1 and channel 16's on 16, and quill monitor prints the same.
TEST(QuillCommands, PlayKeepsChannelOneAndSixteenApartForAJackPeer) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    Folder folder("channels");
    const std::string song = writeChannelsOneAndSixteen(folder / "channels.mid");
    const std::string dumpLog = folder / "dump.log";
    auto dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-channel-dump"}, dumpLog);
    std::string seen;
    std::string printed;
    bool heard = false;
    for (int attempt = 0; attempt < 5 && !heard; ++attempt) {
        std::ofstream(dumpLog, std::ios::trunc).flush();
        // Bar 1 looped; the monitor, started once it plays, finds its output among the sources.
        Running play(
            {"play", song, "--output", "quill-channel-dump", "--loop", "1", "1", "--seconds", "6"},
            {"QUILL_MIDI=jack"});
        if (!jack_test::eventually([&] { return play.out().find("playing") != std::string::npos; },
                                   std::chrono::seconds(20)))
            continue;
        Running monitor({"monitor", "--seconds", "3"}, {"QUILL_MIDI=jack"});
        heard = jack_test::eventually(
            [&] {
                seen = jack_test::readFile(dumpLog);
                printed = monitor.out();
                return seen.find("9f 40 64") != std::string::npos &&
                       printed.find("ch 16") != std::string::npos &&
                       printed.find("ch 1 ") != std::string::npos;
            },
            std::chrono::seconds(6));
        EXPECT_EQ(monitor.wait(), 0) << monitor.err();
        EXPECT_EQ(play.wait(), 0) << play.err();
    }
    seen.erase(std::remove(seen.begin(), seen.end(), '\0'),
               seen.end());  // the truncated log's hole
    ASSERT_TRUE(heard) << seen << "\nmonitor:\n" << printed;
    for (const char* message : {"c0 00", "90 3c 64", "cf 28", "9f 40 64"})
        EXPECT_NE(seen.find(message), std::string::npos) << message << "\n" << seen;
    EXPECT_EQ(seen.find("cf 00"), std::string::npos) << "channel 1's program went to 16:\n" << seen;
    EXPECT_EQ(seen.find("9f 3c"), std::string::npos) << "channel 1's notes went to 16:\n" << seen;
    EXPECT_NE(printed.find("note-on  ch 1   C4 (60)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("note-on  ch 16  E4 (64)"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("ch 16  C4"), std::string::npos) << printed;

    // A script's load keeps the song model's placing, both chunks on channel 16 and the program
    // change no event (20 notes and note-offs), even with the settings in the caller's
    // environment.
    const std::string script = folder / "channels.ls";
    std::ofstream(script) << "song = new(xtra \"quillXtra\", 0)\nput qxOpenSMF(song, \"" << song
                          << "\")\nput qxGetTrackChannel(song, 1)\nput qxGetTrackChannel(song, "
                             "2)\nput count(getAt(getAt(qxGetTrack(song, 1), 1), 2))\n";
    QuillRun run = quill("run " + script, "QUILL_FILE_CHANNELS=kept QUILL_FILE_EVENTS=written");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n16\n16\n20\n");
}

// 64 overlapping notes on two channels at 240 bpm, a note-on every 62.5 ms: about 4 s.
std::string writeBusySong() {
    std::vector<uint8_t> conductor{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0,
                                   0x90, 0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> track;
    // Each note lasts two steps, so two sound at any time: on at step i, off at step i + 2.
    const auto key = [](int i) { return static_cast<uint8_t>(48 + (i * 7) % 36); };
    for (int step = 0; step < 66; ++step) {
        if (step >= 2) {
            putVarLen(track, 0);
            track.insert(track.end(), {static_cast<uint8_t>(0x80 | (step % 2)), key(step - 2), 0});
        }
        if (step < 64) {
            putVarLen(track, 0);
            track.insert(track.end(), {static_cast<uint8_t>(0x90 | (step % 2)), key(step), 100});
        }
        putVarLen(track, 120);
        track.push_back(0xB0);  // a controller closes each step, so the delta has an event
        track.insert(track.end(), {10, 64});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const auto* events : {&conductor, &track}) {
        const auto bytes = chunk(*events);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return writeScratch("busy.mid", file);
}

// What a jack_midi_dump log heard: the note-ons, and the notes left sounding at its end (a
// note-on not followed by a note-off of its channel and key).
struct Heard {
    int noteOns = 0;
    int sounding = 0;
};

Heard heardNotes(const std::string& log) {
    Heard heard;
    std::map<int, int> open;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        unsigned status = 0, key = 0, velocity = 0;
        if (std::sscanf(line.c_str() + colon + 2, "%x %x %x", &status, &key, &velocity) != 3)
            continue;
        const int slot = static_cast<int>((status & 0x0F) * 128 + key);
        if ((status & 0xF0) == 0x90 && velocity > 0) {
            ++heard.noteOns;
            ++open[slot];
        } else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
            if (open[slot] > 0) --open[slot];
        }
    }
    for (const auto& [slot, count] : open)
        heard.sounding += count;
    return heard;
}

// Plays the song with each of players quill processes, each to a recorder of its own, while (with
// churn) a client joins and leaves every 200 ms. Returns what the recorders missed, or "".
std::string playToRecorders(jack_test::JackServer& server, Folder& folder, const std::string& song,
                            int players, bool churn) {
    std::vector<std::unique_ptr<jack_test::Process>> recorders;
    std::vector<std::string> logs;
    for (int i = 0; i < players; ++i) {
        logs.push_back(folder / ("rec" + std::to_string(i) + ".log"));
        recorders.push_back(server.peer(
            {"stdbuf", "-oL", "jack_midi_dump", "quill-rec-" + std::to_string(i)}, logs[i]));
    }
    const std::string last = "quill-rec-" + std::to_string(players - 1) + ":input";
    if (!jack_test::eventually([&] {
            return std::system(("timeout 5 jack_lsp 2>/dev/null | grep -q " + last).c_str()) == 0;
        }))
        return "the recorders never came up";
    // A port is listed as soon as it is registered, but takes connections only once its client
    // runs: the recorders get a moment for that.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::atomic<bool> playing{true};
    std::thread churner([&] {
        const std::string log = folder / "churn.log";
        while (churn && playing.load()) {
            auto joined = server.peer({"jack_midi_dump", "quill-churn"}, log);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<std::unique_ptr<Running>> running;
    for (int i = 0; i < players; ++i) {
        running.push_back(std::make_unique<Running>(
            std::vector<std::string>{"play", song, "--output",
                                     "quill-rec-" + std::to_string(i) + ":input"},
            std::vector<std::string>{"QUILL_MIDI=jack"}));
    }
    std::string shortfall;
    for (int i = 0; i < players; ++i) {
        const int status = running[i]->wait();
        const std::string err = running[i]->err();
        if (status != 0 || err.find("JACK server stopped answering") != std::string::npos)
            shortfall += "player " + std::to_string(i) + " ended with " + std::to_string(status) +
                         ": " + err + "\n";
    }
    playing.store(false);
    churner.join();
    for (int i = 0; i < players; ++i) {
        Heard heard;
        if (!jack_test::eventually([&] {
                heard = heardNotes(jack_test::readFile(logs[i]));
                return heard.noteOns == 64 && heard.sounding == 0;
            }))
            shortfall += "recorder " + std::to_string(i) + " heard " +
                         std::to_string(heard.noteOns) + " note-ons, " +
                         std::to_string(heard.sounding) + " left sounding\n";
    }
    return shortfall;
}

size_t countLate(const std::string& serverLog) {
    size_t count = 0;
    for (size_t at = serverLog.find("was not finished"); at != std::string::npos;
         at = serverLog.find("was not finished", at + 1))
        ++count;
    return count;
}

// Ports coming and going while songs play to JACK recorders: the output stays on its
// destination, so each recorder hears every note-on of the song with its note-off.
TEST(QuillCommands, JackGraphChangesWhilePlayingLoseNothingAndLeaveNothingSounding) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    // Eight recorders and players on a loaded machine: a recorder that runs late loses what a
    // cycle brought it, which is no fault of the players; real-time peers keep up.
    jack_test::JackServer server(jack_test::JackServer::kRealtime);
    ASSERT_TRUE(server.running()) << server.why();
    Folder folder("graph-changes");
    const std::string song = writeBusySong();
    struct Case {
        const char* what;
        int players;
        bool churn;  // a client joins and leaves every 200 ms
    } cases[] = {{"a client joining and leaving", 1, true}, {"eight players at once", 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A recorder that the server reports late for a cycle may have lost what the cycle
        // brought it: such a round proves nothing either way and is played again.
        std::string shortfall;
        for (int round = 0; round < 3; ++round) {
            const size_t lateBefore = countLate(server.log());
            shortfall = playToRecorders(server, folder, song, c.players, c.churn);
            if (shortfall.empty() || countLate(server.log()) == lateBefore) break;
        }
        EXPECT_EQ(shortfall, "");
    }
    std::remove(song.c_str());
}

// Listing the outputs sends nothing anywhere, whatever the audio setting, and numbers them as a
// play does; a script that selects a JACK destination and ends with vnmShutDown, as the examples
// do, ends with status 0.
TEST(QuillCommands, ListingSendsNothingAndAShutDownIsNoLostOutput) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    Folder folder("listing");
    const std::string dumpLog = folder / "dump.log";
    auto dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-list-dump"}, dumpLog);
    ASSERT_TRUE(jack_test::eventually([] {
        return std::system("timeout 5 jack_lsp 2>/dev/null | grep -q quill-list-dump:input") == 0;
    }));
    for (const char* audio : {"QUILL_AUDIO=off", "QUILL_AUDIO=null"}) {
        const QuillRun run = quill("outputs", std::string(audio) + " QUILL_MIDI=jack");
        EXPECT_EQ(run.status, 0) << audio << ": " << run.err;
        EXPECT_EQ(run.out.rfind("1  Internal Synthesizer\n", 0), 0u) << audio << ": " << run.out;
        EXPECT_NE(run.out.find("quill-list-dump:input"), std::string::npos) << audio << run.out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(jack_test::readFile(dumpLog).find(':'), std::string::npos)
        << "the peer heard something:\n"
        << jack_test::readFile(dumpLog);

    const std::string script = folder / "shutdown.ls";
    std::ofstream(script) << "outputs = qxGetOutputList()\n"
                             "n = 0\n"
                             "repeat with i = 1 to outputs.count\n"
                             "  if offset(\"quill-list-dump\", outputs[i]) > 0 then n = i\n"
                             "end repeat\n"
                             "qxSetOutput(n)\n"
                             "put n\n"
                             "qxSendMIDI([144, 60, 100])\n"
                             "vnmShutDown()\n";
    const QuillRun run = quill("run " + script, "QUILL_AUDIO=null QUILL_MIDI=jack");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("went away"), std::string::npos) << run.err;
    EXPECT_NE(run.out, "0\n");
}

}  // namespace

TEST(QuillCommands, AJackServerThatDiesMidPlayIsReportedByRunAndPlay) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    Folder folder("server-dies");
    const std::string dumpLog = folder / "dump.log";
    const std::string song = writeSmallSong();
    // The script goes on for a while after the server is gone, to the synthesizer, and ends.
    const std::string script = folder / "play.ls";
    std::ofstream(script) << "outputs = qxGetOutputList()\n"
                             "n = 0\n"
                             "repeat with i = 1 to outputs.count\n"
                             "  if offset(\"quill-gone-dump\", outputs[i]) > 0 then n = i\n"
                             "end repeat\n"
                             "if n = 0 then put \"no peer\"\n"
                             "qxSetOutput(n)\n"
                             "repeat with i = 1 to 30\n"
                             "  qxSendMIDI([144, 60, 100])\n"
                             "  if i = 2 then put \"sounding\"\n"
                             "  wait 100\n"
                             "end repeat\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* started;  // in the program's output once the notes sound
    } cases[] = {
        {"run", {"run", script}, "sounding"},
        {"play", {"play", song, "--loop", "1", "1", "--output", "quill-gone-dump"}, "playing"},
    };
    for (const Case& c : cases) {
        jack_test::JackServer server;  // a server of its own for each, since each dies
        ASSERT_TRUE(server.running()) << server.why();
        auto dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-gone-dump"}, dumpLog);
        ASSERT_TRUE(jack_test::eventually([] {
            return std::system("timeout 5 jack_lsp 2>/dev/null | grep -q quill-gone-dump:input") ==
                   0;
        }));
        Running quillRun(c.arguments, {"QUILL_MIDI=jack"});
        ASSERT_TRUE(jack_test::eventually(
            [&] { return quillRun.out().find(c.started) != std::string::npos; },
            std::chrono::seconds(20)))
            << c.what << ": " << quillRun.err();
        ASSERT_EQ(quillRun.out().find("no peer"), std::string::npos) << c.what;
        server.kill();
        EXPECT_EQ(quillRun.wait(), 1) << c.what << ": " << quillRun.out() << quillRun.err();
        const std::string err = quillRun.err();
        EXPECT_NE(err.find("quill: the MIDI output quill-gone-dump:input went away\n"),
                  std::string::npos)
            << c.what << ": " << err;
    }
    std::remove(song.c_str());
}

// A script that waits for the output named PEER, puts "found", selects it and sends key.
std::string findAndSend(const std::string& peer, int key) {
    const std::string k = std::to_string(key);
    return "n = 0\n"
           "repeat while n = 0\n"
           "  outs = qxGetOutputList()\n"
           "  repeat with i = 1 to outs.count\n"
           "    if offset(\"" +
           peer +
           "\", outs[i]) > 0 then n = i\n"
           "  end repeat\n"
           "  if n = 0 then wait 100\n"
           "end repeat\n"
           "put \"found " +
           k +
           "\"\n"
           "qxSetOutput(n)\n"
           "repeat with i = 1 to 20\n"
           "  qxSendMIDI([144, " +
           k + ", 100])\n  wait 50\n  qxSendMIDI([128, " + k +
           ", 0])\n"
           "end repeat\n";
}

// The selected destination leaves and comes back under the same name before the command looks
// again (run looks only at the end; play twice a second): it went away all the same, and the
// output stayed on the synthesizer since, so the command says so and ends with status 1.
TEST(QuillCommands, ADestinationThatLeavesAndComesBackIsReported) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    jack_test::JackServer& server = jack_test::server();
    ASSERT_TRUE(server.running()) << server.why();
    Folder folder("comes-back");
    const std::string dumpLog = folder / "dump.log";
    const std::string song = writeSmallSong();
    const std::string script = folder / "hold.ls";
    std::ofstream(script) << findAndSend("quill-back-again", 60) << "wait 4000\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* started;
    } cases[] = {
        {"run", {"run", script}, "found 60"},
        {"play",
         {"play", song, "--loop", "1", "1", "--seconds", "8", "--output", "quill-back-again"},
         "playing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-back-again"}, dumpLog);
        ASSERT_TRUE(
            jack_test::eventually([] { return jack_test::portExists("quill-back-again:input"); }));
        Running quillRun(c.arguments, {"QUILL_MIDI=jack"});
        ASSERT_TRUE(jack_test::eventually(
            [&] { return quillRun.out().find(c.started) != std::string::npos; },
            std::chrono::seconds(20)))
            << quillRun.out() << quillRun.err();
        // Gone long enough for the engine's rescan, back well within the command's half second.
        dump.reset();
        ASSERT_TRUE(
            jack_test::eventually([] { return !jack_test::portExists("quill-back-again:input"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-back-again"}, dumpLog);
        EXPECT_EQ(quillRun.wait(), 1) << quillRun.out() << quillRun.err();
        EXPECT_NE(quillRun.err().find("quill: the MIDI output quill-back-again:input went away\n"),
                  std::string::npos)
            << quillRun.err();
    }
    std::remove(song.c_str());
}

// The JACK server may come and go under a running quill: one that starts after it is used, and
// one that dies and starts again is joined anew, its peer selectable again. A play to the
// synthesizer goes on unbothered by either.
TEST(QuillCommands, AJackServerThatStartsLaterOrReturnsIsUsed) {
    if (!jack_test::installed("jackd") || !jack_test::installed("jack_midi_dump") ||
        !jack_test::installed("stdbuf"))
        GTEST_SKIP() << "jackd, jack_midi_dump or stdbuf is not installed";
    Folder folder("server-returns");
    const std::string song = writeSmallSong();
    const std::string script = folder / "returns.ls";
    // Sends 60 to the peer; once it is gone from the outputs and back, sends 62 to it.
    std::ofstream(script) << findAndSend("quill-back-dump", 60)
                          << "repeat while offset(\"quill-back-dump\", string(qxGetOutputList())) "
                             "> 0\n  wait 100\nend repeat\nput \"gone\"\n"
                          << findAndSend("quill-back-dump", 62);
    const std::string late = folder / "late.ls";
    std::ofstream(late) << findAndSend("quill-back-dump", 64);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool runningAtStart;             // the server runs when quill starts
        std::vector<const char*> steps;  // what quill prints before the server ends, restarts
        const char* heardLast;  // what the peer of the last server hears; null: nothing asked
        int status;
        const char* printed;  // on the standard output at the end
    } cases[] = {
        {"run, server started later", {"run", late}, false, {"", ""}, "90 40 64", 0, "found 64"},
        {"run, server ended and restarted",
         {"run", script},
         true,
         {"found 60", "gone"},
         "90 3e 64",
         0,
         "found 62"},
        {"play to the synthesizer, server started later",
         {"play", song, "--loop", "1", "1", "--seconds", "5"},
         false,
         {"", ""},
         nullptr,
         0,
         "stopped after 0:0"},
    };
    // One server, ended and started again under its name.
    jack_test::JackServer server(jack_test::JackServer::kPlain,
                                 jack_test::JackServer::kComesAndGoes);
    ASSERT_TRUE(server.running()) << server.why();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string firstLog = folder / "first.log";
        std::unique_ptr<jack_test::Process> dump;
        if (c.runningAtStart) {
            ASSERT_TRUE(server.restart()) << server.why();
            dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-back-dump"}, firstLog);
        }
        Running quillRun(c.arguments, {"QUILL_MIDI=jack"});
        const auto printed = [&](const char* text) {
            return jack_test::eventually(
                [&] { return quillRun.out().find(text) != std::string::npos; },
                std::chrono::seconds(30));
        };
        if (c.runningAtStart) {
            ASSERT_TRUE(printed(c.steps[0])) << quillRun.out() << quillRun.err();
            ASSERT_TRUE(jack_test::eventually(
                [&] { return jack_test::readFile(firstLog).find("90 3c 64") != std::string::npos; },
                std::chrono::seconds(10)))
                << "the first server's peer heard nothing";
            dump.reset();
            server.end();
            ASSERT_TRUE(printed(c.steps[1])) << quillRun.out() << quillRun.err();
        }
        // The library cleans up a gone server's clients when the next one opens: quill closes
        // its own first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(server.restart()) << server.why();
        const std::string lastLog = folder / "last.log";
        dump = server.peer({"stdbuf", "-oL", "jack_midi_dump", "quill-back-dump"}, lastLog);
        EXPECT_EQ(quillRun.wait(std::chrono::seconds(60)), c.status)
            << quillRun.out() << quillRun.err();
        EXPECT_NE(quillRun.out().find(c.printed), std::string::npos) << quillRun.out();
        EXPECT_EQ(quillRun.err().find("went away"), std::string::npos) << quillRun.err();
        if (c.heardLast) {
            EXPECT_TRUE(jack_test::eventually([&] {
                return jack_test::readFile(lastLog).find(c.heardLast) != std::string::npos;
            })) << "the last server's peer heard:\n"
                << jack_test::readFile(lastLog);
            EXPECT_NE(quillRun.err().find("a JACK server answers"), std::string::npos)
                << quillRun.err();
        }
    }
    std::remove(song.c_str());
}

// The loudest sample of a WAV file, its sample rate in *rate; -1 when it cannot be read.
float loudest(const std::string& wav, int* rate) {
    SF_INFO info{};
    std::vector<float> samples;
    if (!readWav(wav, &info, &samples)) return -1;
    *rate = info.samplerate;
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

// --tempo P% scales each of the file's tempos (120 then 60 bpm at the third note) exactly, with
// nothing rounded to say; --rate and --gain set the render's sample rate and level; values may
// follow "=", and after "--" a name that begins with a dash is a file.
TEST(QuillCommands, RenderTakesATempoPercentageARateAndAGain) {
    const std::string song = writeOnsetSong();
    const std::string wav = scratch("options.wav");
    const struct Case {
        std::string options;
        double third;  // seconds from the first onset
        double fourth;
        const char* note;
    } cases[] = {
        {"--tempo 50%", 2.0, 4.0, ""},
        {"--tempo=80%", 1.25, 2.5, ""},
        {"--tempo 33%", 3.030, 6.061, ""},  // 39.6 and 19.8 bpm exactly: 1 s and 2 s / 0.33
        {"--rate=22050 --tempo 100%", 1.0, 2.0, ""},
    };
    for (const Case& c : cases) {
        QuillRun run = quill("render " + song + " " + wav + " " + c.options, "-u QUILL_AUDIO");
        ASSERT_EQ(run.status, 0) << c.options << run.err;
        const size_t rounded = run.err.find("tempos rounded");
        if (*c.note == '\0') {
            EXPECT_EQ(rounded, std::string::npos) << c.options << ": " << run.err;
        } else {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << c.options << ": " << run.err;
        }
        const Recording recording = listen(wav);
        ASSERT_EQ(recording.onsets.size(), 4u) << c.options;
        EXPECT_NEAR(recording.onsets[2] - recording.onsets[0], c.third, 0.003) << c.options;
        EXPECT_NEAR(recording.onsets[3] - recording.onsets[0], c.fourth, 0.003) << c.options;
        int rate = 0;
        loudest(wav, &rate);
        EXPECT_EQ(rate, c.options.find("22050") != std::string::npos ? 22050 : 44100);
    }

    // Below the limiter the level follows the gain; at 0 nothing sounds.
    float peaks[3] = {};
    const char* gains[] = {"0.2", "0.1", "0"};
    for (int i = 0; i < 3; ++i) {
        QuillRun run = quill("render " + song + " " + wav + " --seconds 1 --gain " + gains[i],
                             "-u QUILL_AUDIO");
        ASSERT_EQ(run.status, 0) << run.err;
        int rate = 0;
        peaks[i] = loudest(wav, &rate);
    }
    EXPECT_GT(peaks[0], 0.01f);
    EXPECT_NEAR(peaks[1] / peaks[0], 0.5, 0.01);
    EXPECT_EQ(peaks[2], 0.0f);

    // "--" ends the options: a song named "-song.mid" renders.
    const std::string folder = scratch("dash");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(std::system(("cp " + song + " " + folder + "/-song.mid").c_str()), 0);
    const std::string inFolder = "cd " + folder + " && QUILL_MIDI=virtual " +
                                 std::string(QUILL_BIN_DIR) + "/quill --xtras " + QUILL_XTRAS_DIR +
                                 " render --seconds=0.5 -- -song.mid -out.wav >/dev/null 2>&1";
    EXPECT_EQ(std::system(inFolder.c_str()), 0);
    EXPECT_EQ(access((folder + "/-out.wav").c_str(), F_OK), 0);
    EXPECT_EQ(std::system(("rm -r " + folder).c_str()), 0);

    const struct Refused {
        const char* options;
        const char* said;
    } refused[] = {
        {"--tempo 0%",
         "quill: --tempo takes a whole number of beats per minute, 1 to 1000, or a "
         "percentage of the file's tempo, 1% to 1000%\n"},
        {"--tempo 1001%", "quill: --tempo takes"},
        {"--tempo -5%", "quill: --tempo takes"},
        {"--tempo 8x%", "quill: --tempo takes"},
        {"--gain 11", "quill: --gain takes a number from 0 to 10\n"},
        {"--gain=", "quill: --gain takes a number from 0 to 10\n"},
        {"--rate 7999", "quill: --rate takes a sample rate in Hz, 8000 to 192000\n"},
        {"--seconds 0.005", "quill: --seconds takes a number of seconds from 0.01 to 1000000\n"},
        {"--seconds 1e7", "quill: --seconds takes a number"},
        {"--seconds nan", "quill: --seconds takes a number"},
        {"--metronome=1", "quill: --metronome takes no value\n"},
        {"--soundfont", "quill: --soundfont needs a value\n"},
    };
    for (const Refused& r : refused) {
        QuillRun run = quill("render " + song + " " + wav + " " + r.options);
        EXPECT_EQ(run.status, 2) << r.options;
        EXPECT_EQ(run.err.rfind(r.said, 0), 0u) << r.options << ": " << run.err;
    }
    // play has no --gain or --rate of its own; render no --wav.
    EXPECT_EQ(quill("play " + song + " --gain 1").err.rfind("quill: unknown option --gain", 0), 0u);
    EXPECT_EQ(quill("render " + song + " " + wav + " --wav x.wav").status, 2);
    std::remove(wav.c_str());
}

// A MIDI system the environment names but no build has is said once, with the one used instead.
TEST(QuillCommands, AnUnknownMidiSystemIsSaidOnce) {
    for (const char* command : {"outputs", "inputs"}) {
        QuillRun run = quill(command, "QUILL_AUDIO=null QUILL_MIDI=nonsense");
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.err,
                  "quill: unknown MIDI backend \"nonsense\" (auto, alsa, jack, virtual); using "
                  "virtual\n")
            << command;
    }
}

// Every command that stops after --seconds takes the same range and says it alike.
TEST(QuillCommands, EveryCommandBoundsSecondsAlike) {
    const std::string target = scratch("seconds") + ".mid";
    const std::string commands[] = {"play missing.mid", "render missing.mid out.wav",
                                    "record " + target, "monitor"};
    for (const std::string& command : commands) {
        for (const char* seconds : {"1e7", "0.005", "0", "-1", "nan", "inf", "2x", ""}) {
            QuillRun run = quill(command + " --seconds=" + seconds);
            EXPECT_EQ(run.status, 2) << command << " " << seconds;
            EXPECT_EQ(run.err.rfind(
                          "quill: --seconds takes a number of seconds from 0.01 to 1000000\n", 0),
                      0u)
                << command << " " << seconds << ": " << run.err;
        }
    }
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

// The SoundFont and the default output come from the command line, else the environment, else
// the settings file; the file's mistakes are said, line by line, and the rest still counts.
TEST(QuillCommands, SettingsComeFromTheCommandLineTheEnvironmentAndTheFile) {
    const std::string song = writeOnsetSong();
    const std::string wav = scratch("settings.wav");
    const std::string config = scratch("config");
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/quill").c_str(), 0700), 0);
    const char* soundFont = std::getenv("QUILL_SOUNDFONT");
    const std::string good = soundFont != nullptr && *soundFont != '\0'
                                 ? soundFont
                                 : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    std::ofstream(config + "/quill/config")
        << "# quill's settings\n\n  soundfont = /nonexistent/file.sf2  \nvolume = 11\n"
           "output\noutput = Nowhere\n";
    const std::string file = "XDG_CONFIG_HOME=" + config + " ";
    const std::string said = "quill: " + config +
                             "/quill/config:4: unknown setting \"volume\" "
                             "(soundfont, audio or output)\nquill: " +
                             config + "/quill/config:5: expected KEY = VALUE\n";

    // The file's SoundFont is used when the environment has none.
    QuillRun fromFile = quill("render " + song + " " + wav + " --seconds 0.2",
                              "-u QUILL_AUDIO QUILL_SOUNDFONT= " + file);
    EXPECT_EQ(fromFile.status, 1);
    EXPECT_EQ(fromFile.err.rfind(said, 0), 0u) << fromFile.err;
    EXPECT_NE(fromFile.err.find("/nonexistent/file.sf2"), std::string::npos) << fromFile.err;
    // The environment wins over the file, and --soundfont over both.
    QuillRun fromEnvironment = quill("render " + song + " " + wav + " --seconds 0.2",
                                     "-u QUILL_AUDIO " + file + "QUILL_SOUNDFONT=" + good);
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.err.rfind(said, 0), 0u) << fromEnvironment.err;
    QuillRun fromLine = quill("render " + song + " " + wav + " --seconds 0.2 --soundfont=" + good,
                              "-u QUILL_AUDIO " + file + "QUILL_SOUNDFONT=/nonexistent/env.sf2");
    EXPECT_EQ(fromLine.status, 0) << fromLine.err;
    QuillRun missing = quill("render " + song + " " + wav + " --soundfont /nonexistent/line.sf2",
                             "-u QUILL_AUDIO");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "quill: cannot read the SoundFont /nonexistent/line.sf2: no such file\n");

    // The file's output is play's default, which QUILL_OUTPUT and --output override.
    QuillRun output = quill("play " + song + " --seconds 0.2", file);
    EXPECT_EQ(output.status, 2);
    EXPECT_NE(output.err.find("quill: no output Nowhere (see quill outputs)"), std::string::npos)
        << output.err;
    QuillRun environment =
        quill("play " + song + " --seconds 0.2", file + "QUILL_OUTPUT=Elsewhere");
    EXPECT_NE(environment.err.find("quill: no output Elsewhere"), std::string::npos)
        << environment.err;
    // A name from outside is shown escaped: a terminal's control sequence in it does nothing.
    QuillRun escaped = quill("play " + song + " --seconds 0.2",
                             "QUILL_AUDIO=null QUILL_OUTPUT='Else\x1b[2Jwhere'");
    EXPECT_EQ(escaped.status, 2);
    EXPECT_NE(escaped.err.find("quill: no output Else"), std::string::npos) << escaped.err;
    EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << escaped.err;
    QuillRun line = quill("play " + song + " --seconds 0.2 --output 1",
                          file + "QUILL_OUTPUT=Elsewhere QUILL_AUDIO=null");
    EXPECT_EQ(line.status, 0) << line.err;
    EXPECT_EQ(std::system(("rm -r " + config).c_str()), 0);
    std::remove(wav.c_str());
}

// A script that prints everything the song model keeps of song s, loads `in` into a second song,
// writes it with saveMIDIFile and prints the copy read back, with "--" between the two.
std::string roundTripScript(const std::string& load, const std::string& out) {
    return "on dump s\n"
           "  put qxGetTrackCount(s)\n"
           "  repeat with n = 1 to qxGetTrackCount(s)\n"
           "    put qxGetTrackName(s, n), qxGetTrackChannel(s, n), qxGetTrackInstrument(s, n)\n"
           "    put qxGetTrack(s, n)\n"
           "  end repeat\n"
           "  put qxGetTempoList(s)\n"
           "  put qxGetTimeSignList(s)\n"
           "end\n" +
           load + "dump(a)\nsaved = saveMIDIFile(a, \"" + out +
           "\")\nput \"--\"\nb = new(xtra \"quillXtra\", 0)\nread = qxOpenSMF(b, \"" + out +
           "\")\ndump(b)\n";
}

// The two halves of a round trip's output: the song, and its copy read back.
std::pair<std::string, std::string> halves(const std::string& out) {
    const size_t split = out.find("\"--\"\n");
    if (split == std::string::npos) return {out, ""};
    return {out.substr(0, split), out.substr(split + 5)};
}

// Every corpus file loaded with qxOpenSMF, written with saveMIDIFile and loaded again keeps its
// tracks, names, channels, programs, events, tempos and time signatures; so does a song a
// script builds. That includes a track of no part (a last chunk of only meta or system
// exclusive events) and a part of no events (a chunk whose only channel message was its
// program change).
TEST(QuillCommands, SaveMidiFileWritesWhatQxOpenSmfReadsBack) {
    if (!testing_support::sharedMidiAvailable()) GTEST_SKIP() << "no MIDI corpus";
    const std::string out = scratch("saved.mid");
    const std::string script = scratch("round-trip.ls");
    int compared = 0;
    DIR* folder = opendir(testing_support::sharedMidi("").c_str());
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".mid" && name.rfind("bad-", 0) != 0)
            names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ofstream(script) << roundTripScript(
            "a = new(xtra \"quillXtra\", 0)\nr = qxOpenSMF(a, \"" +
                testing_support::sharedMidi(name) + "\")\n",
            out);
        const QuillRun run = quill("run " + script, "QUILL_AUDIO=off");
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const auto [original, copy] = halves(run.out);
        EXPECT_EQ(copy, original) << name;
        ++compared;
    }
    EXPECT_GE(compared, 15);

    // Built by the script: its events on their track's channel (track n plays channel n), every
    // note-on with its note-off, one part a track at [0, 1, 1, 0]; three-byte messages only (a
    // program is the track's, set with qxSetTrackInstrument). Read back, track 1's channel 1
    // is channel 16, as qxOpenSMF makes a file's channel 1.
    const std::string built =
        "a = new(xtra \"quillXtra\", 3)\n"
        "qxBuildTrack(a, 1, [[[0, 1, 1, 0], [[0, 144, 60, 100, 240], [240, 176, 7, 90, 0], "
        "[480, 224, 0, 80, 0], [960, 144, 64, 1, 960]]]])\n"
        "qxBuildTrack(a, 2, [[[0, 1, 1, 0], [[0, 145, 36, 127, 10], [20, 145, 38, 90, 10]]]])\n"
        "qxBuildTrack(a, 3, [[[0, 1, 1, 0], [[100, 162, 12, 3, 0], [5000, 146, 72, 64, 1]]]])\n"
        "qxSetTrackInstrument(a, 1, 33)\nqxSetTrackInstrument(a, 3, 12)\n"
        "qxSetTempo(a, [[0, 100], [1920, 80], [3000, 200]])\n"
        "qxSetTimeSign(a, [[0, 3, 4], [1440, 5, 8]])\n";
    std::ofstream(script) << roundTripScript(built, out);
    const QuillRun run = quill("run " + script, "QUILL_AUDIO=off");
    ASSERT_EQ(run.status, 0) << run.err;
    auto [original, copy] = halves(run.out);
    EXPECT_NE(original.find("[[0, 100], [1920, 80], [3000, 200]]"), std::string::npos) << original;
    const size_t first = original.find("\"\" 1 33\n");
    ASSERT_NE(first, std::string::npos) << original;
    original.replace(first, 8, "\"\" 16 33\n");
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"[0, 144,", "[0, 159,"},
                                                          {"[240, 128,", "[240, 143,"},
                                                          {"[240, 176,", "[240, 191,"},
                                                          {"[480, 224,", "[480, 239,"},
                                                          {"[480, 128,", "[480, 143,"},
                                                          {"[960, 144,", "[960, 159,"},
                                                          {"[1920, 128,", "[1920, 143,"}})
        for (size_t at = original.find(from); at != std::string::npos; at = original.find(from, at))
            original.replace(at, from.size(), to);
    EXPECT_EQ(copy, original) << run.out;

    // A song that is none, and a file that cannot be written, are errors of the script.
    std::ofstream(script) << "put saveMIDIFile(5, \"" + out + "\")\n";
    ASSERT_TRUE(std::ifstream(script).good());
    QuillRun bad = quill("run " + script, "QUILL_AUDIO=off");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("saveMIDIFile: cannot write " + out + ": not a song of the sequencer"),
              std::string::npos)
        << bad.err;
    std::ofstream(script) << "a = new(xtra \"quillXtra\", 1)\nput saveMIDIFile(a, \"/nonexistent/"
                             "x.mid\")\n";
    bad = quill("run " + script, "QUILL_AUDIO=off");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("saveMIDIFile: cannot write /nonexistent/x.mid: "), std::string::npos)
        << bad.err;
    std::remove(out.c_str());
    std::remove(script.c_str());
}
