// The quill commands as a person runs them: the program from build/bin with the bundles from
// build/Xtras, on a small song written by the test.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/jack_server.h"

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
    const std::string command = "env " + options + " QUILL_MIDI=virtual " + settings + " " +
                                QUILL_BIN_DIR + "/quill --xtras " + QUILL_XTRAS_DIR + " " +
                                arguments + " >" + out + " 2>" + err + " </dev/null";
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

// Seconds from the start of a WAV file to its first loud 10 ms, or -1.
double firstSound(const std::string& wav) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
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
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (file == nullptr) return recording;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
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
    EXPECT_EQ(quill("render " + song + " " + song).status, 2);
    EXPECT_EQ(quill("render " + song).status, 2);
    EXPECT_EQ(quill("render " + song + " " + wav + " --output 1").status, 2);
    QuillRun nowhere = quill("render " + song + " /nonexistent/dir/out.wav", "-u QUILL_AUDIO");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("/nonexistent/dir/out"), std::string::npos) << nowhere.err;
    std::remove(wav.c_str());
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

TEST(QuillCommands, InfoAndPlaySayWhatTheSongModelFlattens) {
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
    EXPECT_NE(render.err.find("quill: note: as the song model keeps it, 1 track plays several "
                              "channels as one, 1 track changes program (only the last is "
                              "kept), 1 tempo is rounded to whole bpm (quill info shows which)\n"),
              std::string::npos)
        << render.err;
    // Split, each channel is a track of its own with its own program, and the copy is gone.
    const std::string folder = scratch("split");
    mkdir(folder.c_str(), 0700);
    QuillRun split = quill("info --split-channels " + song, "QUILL_AUDIO=null TMPDIR=" + folder);
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_NE(split.out.find("  1                               16       10"), std::string::npos)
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
            EXPECT_EQ(channel, 16) << "a file's channel 1 loads as channel 16";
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
    EXPECT_NE(lingo.out.find("track1 = [#name: \"Lead\", #channel: 16, #programchange: 5, #parts: "
                             "[[[0, 1, 1, 0], [[0, 159, 72, 110, 440]"),
              std::string::npos)
        << lingo.out;
    std::remove(song.c_str());
}

// Reading commands work with no SoundFont at all: they never build the synthesizer. Switched
// off, the synthesizer is not among the outputs either.
TEST(QuillCommands, CommandsWhereNothingPlaysLoadNoSoundFont) {
    const std::string song = writeSmallSong();
    const std::string png = scratch("nosound.png");
    const std::string noSoundFont = "QUILL_AUDIO=null QUILL_SOUNDFONT=/nonexistent/none.sf2";
    for (const std::string& arguments : {"info " + song, "info --lingo " + song,
                                         "roll " + song + " " + png, std::string("methods")}) {
        QuillRun run = quill(arguments, noSoundFont);
        EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
        EXPECT_EQ(run.err.find("SoundFont"), std::string::npos) << arguments << ": " << run.err;
    }
    const std::string script = scratch("outputs.lingo");
    std::ofstream(script) << "put qxGetOutputList()\n";
    EXPECT_EQ(quill("run " + script, "QUILL_AUDIO=off").out, "[]\n");
    EXPECT_EQ(quill("run " + script, "QUILL_AUDIO=null").out, "[\"Internal Synthesizer\"]\n");
    for (const std::string& path : {song, png, script})
        std::remove(path.c_str());
}

TEST(QuillCommands, BadUsageAndUnreadableFilesHaveTheirExitCodes) {
    EXPECT_EQ(quill("play").status, 2);
    EXPECT_EQ(quill("play x.mid --loop 3 1").status, 2);
    EXPECT_EQ(quill("roll only-one-argument.mid").status, 2);
    QuillRun both = quill("play x.mid --output 1 --wav out.wav");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--wav records the internal synthesizer and cannot go with --output"),
              std::string::npos)
        << both.err;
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
        jack_status_t status{};
        jack_client_t* probe = jack_client_open("quill-cli-probe", JackNoStartServer, &status);
        if (probe == nullptr) return false;
        const char** ports = jack_get_ports(probe, "quill-cli-seq:.*", JACK_DEFAULT_MIDI_TYPE, 0);
        const bool found = ports != nullptr;
        jack_free(ports);
        jack_client_close(probe);
        return found;
    })) << jack_test::readFile(seqLog);

    QuillRun run = quill("monitor --seconds 3", "QUILL_AUDIO=null QUILL_MIDI=jack");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("note-on  ch 1   C4 (60)"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("note-off"), std::string::npos) << run.out;
    std::remove(seqLog.c_str());
}

}  // namespace
