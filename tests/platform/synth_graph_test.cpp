// The synthesizer graph end to end: FluidSynth with the installed General MIDI SoundFont, the
// limiter and the file sink, read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/synth/render_probe.h"
#include "platform/synth/synth_graph.h"
#include "tests/support/started_synth_graph.h"

namespace {

using platform::synth::SynthSettings;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string temporaryPath(const std::string& name) {
    return "/tmp/quill-platform-" + std::to_string(getpid()) + "-" + name;
}

void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Interleaved stereo samples of a WAV file; empty when it cannot be read.
std::vector<float> readWav(const std::string& path, int* sampleRate = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    if (sampleRate) *sampleRate = info.samplerate;
    return samples;
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

float peak(const std::vector<float>& samples) {
    float result = 0;
    for (float s : samples)
        result = std::max(result, std::fabs(s));
    return result;
}

// Stops and disposes of a graph writing to path and takes its file: the samples, the file
// removed.
std::vector<float> finishRecording(platform::synth::SynthGraph& graph, const std::string& path,
                                   int* sampleRate = nullptr) {
    EXPECT_EQ(graph.stop(), 0);
    graph.dispose();
    std::vector<float> samples = readWav(path, sampleRate);
    std::remove(path.c_str());
    return samples;
}

SynthSettings settingsFor(const std::string& audio) {
    SynthSettings settings;
    settings.soundFont = kSoundFont;
    settings.audio = audio;
    return settings;
}

// A started graph writing to path, the song starting now; fails the test on any step.
std::unique_ptr<platform::synth::SynthGraph> startedFileGraph(const std::string& path,
                                                              bool songStartsNow = true) {
    auto graph = testing_support::startedSynthGraph(settingsFor("file:" + path));
    if (songStartsNow) graph->songStartsAt(platform::systemClock().nowNs());
    return graph;
}

TEST(SynthGraph, RendersANoteIntoTheWavFile) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    const std::string path = temporaryPath("note.wav");
    auto graph = startedFileGraph(path);
    pauseMs(100);
    graph->midiEvent(0xC0, 0, 0);
    graph->midiEvent(0x90, 60, 100);
    pauseMs(500);
    graph->midiEvent(0x80, 60, 0);
    pauseMs(100);
    int rate = 0;
    const std::vector<float> samples = finishRecording(*graph, path, &rate);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(rate, 44100);
    // Paced in real time: about 0.7 s of audio, generously bounded.
    EXPECT_GT(samples.size(), 2u * 44100 * 4 / 10);
    EXPECT_GT(rms(samples), 0.005) << "no sound in the file";
    // Silence before the note: the first 50 ms precede any event.
    const std::vector<float> lead(samples.begin(), samples.begin() + 2 * 2205);
    EXPECT_LT(peak(lead), 1e-4f);
}

// What the sink renders before the song's start (while a song loads) stays out of the file: a
// note sent at the start sounds at the file's beginning, and before any start nothing is kept.
TEST(SynthGraph, RecordingBeginsAtTheSongsStart) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    const std::string path = temporaryPath("start.wav");
    auto graph = startedFileGraph(path, false);
    pauseMs(300);
    const uint64_t startNs = platform::systemClock().nowNs() + 20000000u;
    graph->songStartsAt(startNs);
    graph->songStartsAt(startNs + 100000000u);  // a later start does not move the recording
    platform::systemClock().sleepUntilNs(startNs);
    graph->midiEvent(0xC0, 0, 0);
    graph->midiEvent(0x90, 60, 100);
    pauseMs(300);
    graph->midiEvent(0x80, 60, 0);
    pauseMs(100);
    const std::vector<float> samples = finishRecording(*graph, path);
    ASSERT_FALSE(samples.empty());
    size_t onset = 0;
    while (onset < samples.size() && std::fabs(samples[onset]) < 1e-3f)
        ++onset;
    ASSERT_LT(onset, samples.size()) << "no sound in the file";
    // The note is sent a moment after its time (a sleeping thread wakes late), by far less than
    // the 300 ms before the start.
    EXPECT_LT(onset / 2, 44100u * 30 / 1000) << "the file begins before the song";
    EXPECT_LT(samples.size() / 2, 44100u * 700 / 1000);
}

TEST(SynthGraph, LoudChordStaysWithinTheLimiterCeiling) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    const std::string path = temporaryPath("chord.wav");
    auto graph = startedFileGraph(path);
    for (uint8_t channel = 0; channel < 16; ++channel) {
        if (channel == 9) continue;
        graph->midiEvent(static_cast<uint8_t>(0xB0 | channel), 7, 127);
        graph->midiEvent(static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(channel * 5),
                         0);
        for (uint8_t key = 36; key < 96; key += 5) {
            graph->midiEvent(static_cast<uint8_t>(0x90 | channel), key, 127);
        }
    }
    pauseMs(600);
    const std::vector<float> samples = finishRecording(*graph, path);
    ASSERT_FALSE(samples.empty());
    const float loudest = peak(samples);
    EXPECT_LE(loudest, 0.891f);
    // The chord drives the limiter: without it the output would clip far above the ceiling.
    EXPECT_GT(loudest, 0.5f);
}

TEST(SynthGraph, ProbeSeesEachEventOnceInOrderAtTheConstantLatency) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    platform::synth::RenderProbe probe;
    platform::synth::installRenderProbe(&probe);
    const SynthSettings settings = settingsFor("null");
    std::unique_ptr<platform::synth::SynthGraph> graph;
    ASSERT_NO_FATAL_FAILURE(graph = testing_support::startedSynthGraph(settings));
    for (uint8_t key = 60; key < 70; ++key) {
        graph->midiEvent(0x90, key, 90);
        pauseMs(7);
    }
    pauseMs(100);
    graph->dispose();
    platform::synth::installRenderProbe(nullptr);

    const auto events = probe.events();
    ASSERT_EQ(events.size(), 10u);
    const auto timing = platform::synth::renderTiming(settings);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].data1, 60 + i);
        EXPECT_EQ(events[i].renderedFrame % static_cast<uint64_t>(timing.gridFrames), 0u);
        if (i > 0) {
            EXPECT_GT(events[i].sendNs, events[i - 1].sendNs);
            EXPECT_GE(events[i].renderedFrame, events[i - 1].renderedFrame);
        }
    }
}

// flush returns once everything sent has been rendered: a stop right after loses nothing. An
// event sent to a stopped graph is not waited for.
TEST(SynthGraph, FlushReturnsOnceEverythingSentIsRendered) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    platform::synth::RenderProbe probe;
    platform::synth::installRenderProbe(&probe);
    const SynthSettings settings = settingsFor("null");
    std::unique_ptr<platform::synth::SynthGraph> graph;
    ASSERT_NO_FATAL_FAILURE(graph = testing_support::startedSynthGraph(settings));
    graph->midiEvent(0x90, 60, 100);
    for (uint8_t channel = 0; channel < 16; ++channel) {
        graph->midiEvent(0xB0 | channel, 123, 0);
        graph->midiEvent(0xB0 | channel, 121, 0);
    }
    graph->flush();
    EXPECT_EQ(probe.events().size(), 33u);
    graph->stop();
    graph->midiEvent(0x90, 61, 100);
    graph->flush();  // returns: nothing renders it
    graph->dispose();
    platform::synth::installRenderProbe(nullptr);
    const auto events = probe.events();
    ASSERT_EQ(events.size(), 33u);
    EXPECT_EQ(events.front().data1, 60);
    EXPECT_EQ(events.back().status, 0xBF);
    EXPECT_EQ(events.back().data1, 121);
}

TEST(SynthGraph, ANewGraphStartsSilentAfterOneDisposedMidNote) {
    // The device layer rebuilds the graph on every setup change; a note held in the old one must
    // not sound in the new one.
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    std::unique_ptr<platform::synth::SynthGraph> first;
    ASSERT_NO_FATAL_FAILURE(first = testing_support::startedSynthGraph(settingsFor("null")));
    first->midiEvent(0xC0, 19, 0);  // an organ: it sounds for as long as the key is held
    first->midiEvent(0x90, 60, 127);
    pauseMs(200);
    first->dispose();

    const std::string path = temporaryPath("after.wav");
    auto second = startedFileGraph(path);
    pauseMs(300);
    second->dispose();
    const std::vector<float> samples = readWav(path);
    std::remove(path.c_str());
    ASSERT_FALSE(samples.empty());
    // Silent but for what is left of the reverberation (below -60 dBFS).
    EXPECT_LT(peak(samples), 1e-3f);
}

// A file that is not a SoundFont, for the failure table.
std::string corruptSoundFont() {
    const std::string path = temporaryPath("corrupt.sf2");
    std::ofstream(path) << "RIFF\x10\0\0\0sfbkLIST garbage that is not a SoundFont";
    return path;
}

// The start of the installed SoundFont alone: its RIFF form says more than the file holds.
std::string cutShortSoundFont() {
    const std::string path = temporaryPath("cut-short.sf2");
    std::ifstream in(kSoundFont, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    return path;
}

// A SoundFont whole in its structure (every list and table there, each of one record) whose
// records are all zero: it passes the build's check and the library turns it down on loading.
std::string zeroedSoundFont() {
    const auto chunk = [](const std::string& id, const std::string& body) {
        std::string size(4, '\0');
        for (size_t i = 0; i < 4; ++i)
            size[i] = static_cast<char>(body.size() >> (8 * i));
        return id + size + body + (body.size() % 2 ? std::string(1, '\0') : "");
    };
    const std::pair<const char*, size_t> tables[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10},
                                                     {"pgen", 4},  {"inst", 22}, {"ibag", 4},
                                                     {"imod", 10}, {"igen", 4},  {"shdr", 46}};
    std::string presets = "pdta";
    for (const auto& [id, size] : tables)
        presets += chunk(id, std::string(size, '\0'));
    const std::string body =
        "sfbk" + chunk("LIST", "INFO") + chunk("LIST", "sdta") + chunk("LIST", presets);
    const std::string path = temporaryPath("zeroed.sf2");
    std::ofstream(path, std::ios::binary) << chunk("RIFF", body);
    return path;
}

TEST(SynthGraph, FailingStepsReportAStatusAndTheReason) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    const std::string corrupt = corruptSoundFont();
    const std::string cutShort = cutShortSoundFont();
    // Nobody writes to it: a load that opened it would wait for ever.
    const std::string fifo = temporaryPath("fifo.sf2");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string soundFont;
        std::string audio;
        bool buildFails;
        const char* reasonMentions;
    };
    const Case cases[] = {
        {"missing SoundFont", "/nonexistent/none.sf2", "null", true, "/nonexistent/none.sf2"},
        {"corrupt SoundFont", corrupt, "null", true, "SoundFont"},
        {"a SoundFont cut short", cutShort, "null", true, "cut short"},
        {"a folder as SoundFont", "/tmp", "null", true, "not a regular file"},
        {"a device as SoundFont", "/dev/zero", "null", true, "not a regular file"},
        {"a FIFO as SoundFont", fifo, "null", true, "not a regular file"},
        {"unknown output", kSoundFont, "speakers", true, "speakers"},
        {"unwritable file", kSoundFont, "file:/nonexistent/dir/out.wav", false, "/nonexistent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SynthSettings settings;
        settings.soundFont = c.soundFont;
        settings.audio = c.audio;
        auto graph = platform::synth::createSynthGraph(settings);
        const int32_t built = graph->build();
        if (c.buildFails) {
            EXPECT_NE(built, 0);
        } else {
            ASSERT_EQ(built, 0) << graph->lastError();
            EXPECT_NE(graph->initialize(), 0);
        }
        EXPECT_NE(graph->lastError().find(c.reasonMentions), std::string::npos)
            << graph->lastError();
        EXPECT_NE(graph->start(), 0) << "a graph that failed a step must not start";
        graph->midiEvent(0x90, 60, 100);  // harmless on a failed graph
        graph->dispose();
    }
    std::remove(corrupt.c_str());
    std::remove(cutShort.c_str());
    std::remove(fifo.c_str());
}

// Until its first note the synthesizer has no SoundFont: what is sent is kept, not rendered, and
// costs no wait at a flush. The note starts the load; once it ends, the set-up sent before is
// applied in its order ahead of the note, and the note sounds.
TEST(SynthGraph, EventsBeforeTheSoundFontAreKeptAndAppliedInOrderOnceItLoads) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    platform::synth::RenderProbe probe;
    platform::synth::installRenderProbe(&probe);
    const std::string path = temporaryPath("lazy.wav");
    SynthSettings settings = settingsFor("file:" + path);
    settings.sampleRate = 48000;  // no other test's synthesizer is parked for these settings
    auto graph = platform::synth::createSynthGraph(settings);
    ASSERT_EQ(graph->build(), 0) << graph->lastError();
    ASSERT_EQ(graph->initialize(), 0) << graph->lastError();
    ASSERT_EQ(graph->start(), 0) << graph->lastError();
    graph->songStartsAt(platform::systemClock().nowNs());
    const uint8_t setup[][3] = {{0xB0, 7, 127}, {0xB0, 10, 0}, {0xC0, 40, 0}, {0xE0, 0, 80}};
    for (const auto& m : setup)
        graph->midiEvent(m[0], m[1], m[2]);
    graph->flush();  // nothing to wait for
    pauseMs(100);
    EXPECT_TRUE(probe.events().empty()) << "rendered before any SoundFont was loaded";

    graph->midiEvent(0x90, 60, 100);
    ASSERT_TRUE(graph->prepareToSound(0)) << graph->lastError();
    pauseMs(300);
    graph->midiEvent(0x80, 60, 0);
    graph->flush();
    const std::vector<float> samples = finishRecording(*graph, path);
    platform::synth::installRenderProbe(nullptr);

    const auto events = probe.events();
    ASSERT_EQ(events.size(), 6u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].status, setup[i][0]) << i;
        EXPECT_EQ(events[i].data1, setup[i][1]) << i;
    }
    EXPECT_EQ(events[4].status, 0x90);
    EXPECT_EQ(events[5].status, 0x80);
    EXPECT_GT(rms(samples), 0.01) << "the note after the load is silent";
}

// A SoundFont that passes the build's check but that the library cannot load: the load says why,
// the graph stays silent, and a flush or a dispose after it waits for nothing.
TEST(SynthGraph, ASoundFontThatFailsToLoadLeavesTheGraphSilentAndSaysWhy) {
    const std::string zeroed = zeroedSoundFont();
    SynthSettings settings = settingsFor("null");
    settings.soundFont = zeroed;
    std::unique_ptr<platform::synth::SynthGraph> graph =
        platform::synth::createSynthGraph(settings);
    ASSERT_EQ(graph->build(), 0) << graph->lastError();
    ASSERT_EQ(graph->initialize(), 0) << graph->lastError();
    ASSERT_EQ(graph->start(), 0) << graph->lastError();
    graph->midiEvent(0xC0, 5, 0);
    graph->midiEvent(0x90, 60, 100);
    EXPECT_FALSE(graph->prepareToSound(0));
    EXPECT_NE(graph->lastError().find(zeroed), std::string::npos) << graph->lastError();
    EXPECT_FALSE(graph->prepareToSound(0)) << "a failed load is not tried again";
    graph->midiEvent(0x90, 62, 100);
    graph->flush();
    EXPECT_EQ(graph->stop(), 0);
    graph->dispose();
    std::remove(zeroed.c_str());
}

TEST(SynthGraph, StepsOutOfOrderFailAndStartStopRepeat) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    auto graph = platform::synth::createSynthGraph(settingsFor("null"));
    EXPECT_NE(graph->initialize(), 0);
    EXPECT_NE(graph->start(), 0);
    ASSERT_EQ(graph->build(), 0);
    EXPECT_NE(graph->build(), 0);
    EXPECT_NE(graph->start(), 0);
    ASSERT_EQ(graph->initialize(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(graph->start(), 0);
        EXPECT_EQ(graph->start(), 0);
        EXPECT_EQ(graph->stop(), 0);
        EXPECT_EQ(graph->stop(), 0);
    }
    graph->dispose();
    graph->dispose();
    // Built again after dispose.
    EXPECT_EQ(graph->build(), 0) << graph->lastError();
}

}  // namespace
