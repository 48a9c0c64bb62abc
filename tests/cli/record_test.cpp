// quill record, monitor and inputs against a real JACK peer: a client of the test's own that
// sends notes, controllers, program changes, pressure, bends and a system exclusive message, and
// a burst of 2,000 messages, read back from the file with the command's own chunk reader.
#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <sndfile.h>

#include <cmath>

#include "cli/smf_chunk_reader.h"
#include "tests/cli/record_run.h"
#include "tests/platform/jack_server.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::finish;
using testing_support::readBack;
using testing_support::Recorded;
using testing_support::start;
using testing_support::Started;

// A JACK client with one MIDI output that sends what is queued, up to 100 messages a cycle.
class Sender {
  public:
    Sender() : client_("quill-record-peer") {
        if (!client_.ready()) return;
        port_ =
            jack_port_register(client_.get(), "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_.get(), &Sender::process, this);
        active_ = port_ != nullptr && jack_activate(client_.get()) == 0;
    }
    ~Sender() {
        if (active_) jack_deactivate(client_.get());
        client_.close();
    }
    bool ready() const { return active_; }
    void send(std::vector<std::vector<uint8_t>> messages) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& m : messages)
            queue_.push_back(std::move(m));
    }
    bool drained() {
        std::lock_guard<std::mutex> guard(mutex_);
        return queue_.empty();
    }

  private:
    static int process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<Sender*>(self);
        void* buffer = jack_port_get_buffer(sender->port_, frames);
        jack_midi_clear_buffer(buffer);
        std::unique_lock<std::mutex> guard(sender->mutex_, std::try_to_lock);
        if (!guard.owns_lock()) return 0;
        for (int i = 0; i < 100 && !sender->queue_.empty(); ++i) {
            const std::vector<uint8_t>& m = sender->queue_.front();
            const auto at = static_cast<jack_nframes_t>(i * frames / 100);
            if (jack_midi_event_write(buffer, at, m.data(), m.size()) != 0) break;
            sender->queue_.pop_front();
        }
        return 0;
    }

    jack_test::TestClient client_;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> queue_;
};

bool connected(const std::string& client) {
    jack_test::TestClient probe("quill-record-probe");
    if (!probe.ready()) return false;
    jack_port_t* port = jack_port_by_name(probe.get(), "quill-record-peer:out");
    if (port == nullptr) return false;
    const char** connections = jack_port_get_all_connections(probe.get(), port);
    bool found = false;
    for (int i = 0; connections != nullptr && connections[i] != nullptr; ++i)
        found = found || std::string(connections[i]).find(client) != std::string::npos;
    jack_free(connections);
    return found;
}

class RecordFromJack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
        ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
    }
};

TEST_F(RecordFromJack, InputsAreListedByNumberAndName) {
    Sender sender;
    ASSERT_TRUE(sender.ready());
    const testing_support::ShellRun run = testing_support::runShell(
        "QUILL_MIDI=jack " + std::string(QUILL_BIN_DIR) + "/quill inputs");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  quill-record-peer:out\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("1  ", 0), 0u) << run.out;
}

// Every kind of channel message and a system exclusive message, each at its time; then 2,000
// at once, all kept in order; Ctrl-C ends the recording and keeps it.
TEST_F(RecordFromJack, EveryMessageIsRecordedWithItsTimeAndABurstWhole) {
    Sender sender;
    ASSERT_TRUE(sender.ready());
    const std::string file =
        ::testing::TempDir() + "quill_recorded_" + std::to_string(getpid()) + ".mid";
    const Started record = start("record " + file + " --input quill-record-peer --tempo=60");
    ASSERT_TRUE(jack_test::eventually([] { return connected("quill record"); },
                                      std::chrono::milliseconds(20000)))
        << jack_test::readFile(record.err);
    const std::vector<std::vector<uint8_t>> kinds = {
        {0x90, 60, 100}, {0xB0, 7, 90},  {0xC3, 12},    {0xE0, 0x00, 0x50},
        {0xD0, 33},      {0xA0, 60, 40}, {0x80, 60, 0}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0x9F, 36, 1}};
    sender.send(kinds);
    ASSERT_TRUE(
        jack_test::eventually([&] { return sender.drained(); }, std::chrono::milliseconds(10000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::vector<std::vector<uint8_t>> burst;
    for (int i = 0; i < 2000; ++i)
        burst.push_back({0xB1, static_cast<uint8_t>(i % 120), static_cast<uint8_t>(i / 120)});
    sender.send(burst);
    ASSERT_TRUE(
        jack_test::eventually([&] { return sender.drained(); }, std::chrono::milliseconds(10000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(record.pid, SIGINT);
    EXPECT_EQ(finish(record), 0) << jack_test::readFile(record.err);
    EXPECT_NE(jack_test::readFile(record.out).find("recorded 2009 messages on 5 tracks"),
              std::string::npos)
        << jack_test::readFile(record.out);

    const Recorded recorded = readBack(file);
    // The conductor, then channels 1, 2, 4 and 16, then the system exclusive message.
    EXPECT_EQ(recorded.tracks, 6);
    ASSERT_EQ(recorded.messages.size(), 2009u);
    // Channel 1's seven messages in order, at one second of 60 bpm: one quarter (480 ticks)
    // before the burst.
    const std::vector<std::vector<uint8_t>> first(recorded.messages.begin(),
                                                  recorded.messages.begin() + 6);
    const std::vector<std::vector<uint8_t>> sent = {{0x90, 60, 100},    {0xB0, 7, 90},
                                                    {0xE0, 0x00, 0x50}, {0xD0, 33},
                                                    {0xA0, 60, 40},     {0x80, 60, 0}};
    EXPECT_EQ(first, sent);
    for (size_t i = 0; i + 1 < 2000; ++i) {
        const std::vector<uint8_t>& m = recorded.messages[6 + i];
        ASSERT_EQ(m, burst[i]) << i;
        EXPECT_LE(recorded.ticks[6 + i], recorded.ticks[7 + i]);
    }
    EXPECT_GT(recorded.ticks[6] - recorded.ticks[0], 480 - 100);
    EXPECT_EQ(recorded.messages[2006], (std::vector<uint8_t>{0xC3, 12}));
    EXPECT_EQ(recorded.messages[2007], (std::vector<uint8_t>{0x9F, 36, 1}));
    EXPECT_EQ(recorded.messages[2008], (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    std::remove(file.c_str());
}

// monitor prints each kind with its channel from 1; --seconds ends it.
TEST_F(RecordFromJack, MonitorPrintsEveryChannelMessage) {
    Sender sender;
    ASSERT_TRUE(sender.ready());
    const Started monitor = start("monitor --input=1 --seconds 4");
    ASSERT_TRUE(jack_test::eventually([] { return connected("quill monitor"); },
                                      std::chrono::milliseconds(20000)));
    sender.send({{0x91, 61, 99},
                 {0xB1, 64, 127},
                 {0xB1, 10, 5},
                 {0xC1, 7},
                 {0xE1, 0x7F, 0x7F},
                 {0xD1, 3},
                 {0xA1, 61, 2},
                 {0xF0, 1, 2, 3, 0xF7}});
    EXPECT_EQ(finish(monitor), 0) << jack_test::readFile(monitor.err);
    const std::string out = jack_test::readFile(monitor.out);
    for (const char* line :
         {"note-on  ch 2   C#4 (61)  velocity 99", "sustain  ch 2   down (127)",
          "control  ch 2   controller 10 = 5", "program  ch 2   7", "bend     ch 2   +8191",
          "pressure ch 2   3", "key-pressure ch 2   C#4 (61)  pressure 2", "sysex      5 bytes"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(RecordFromJack, BadTargetsAndInputsAreRefused) {
    const struct Case {
        std::string args;
        int status;
        const char* said;
    } cases[] = {
        {"record /nonexistent/folder/x.mid --seconds 1", 1, "quill: cannot write "},
        // The name shown escaped: a terminal's control sequence in it does nothing.
        {"record /nonexistent/\x1b[2J/x.mid --seconds 1", 1,
         "quill: cannot write /nonexistent/\\x1B[2J/x.mid: "},
        {"record " + ::testing::TempDir() + " --seconds 1", 1, "quill: cannot write "},
        {"record " + ::testing::TempDir() + "x.mid --input nothing-like-it --seconds 1", 2,
         "quill: no input nothing-like-it (see quill inputs)\n"},
        {"record --seconds 1", 2, "quill: which file to record into?\n"},
        {"record a.mid --tempo 0", 2, "quill: --tempo takes"},
        {"record a.mid --count-in 0", 2,
         "quill: --count-in takes a number of bars from 1 to 100\n"},
        {"record " + ::testing::TempDir() + "x.mid --count-in 1 --soundfont /nonexistent.sf2", 1,
         "quill: cannot read the SoundFont /nonexistent.sf2"},
        // As play and render bound it.
        {"record a.mid --seconds 0.001", 2,
         "quill: --seconds takes a number of seconds from 0.01 to 1000000\n"},
        {"record a.mid --metronome=on", 2, "quill: --metronome takes no value"},
    };
    for (const Case& c : cases) {
        const testing_support::ShellRun run = testing_support::runShell(
            "QUILL_MIDI=jack " + std::string(QUILL_BIN_DIR) + "/quill " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
        EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << c.args << ": " << run.err;
    }
}

// The moments (s) at which clicks begin in a WAV file: a peak after a quarter of a second below
// a tenth of the loudest.
std::vector<double> clickOnsets(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float loudest = 0;
    for (float v : samples)
        loudest = std::max(loudest, std::fabs(v));
    std::vector<double> onsets;
    double last = -1;
    for (sf_count_t frame = 0; loudest > 0 && frame < info.frames; ++frame) {
        if (std::fabs(samples[static_cast<size_t>(frame * info.channels)]) < loudest / 10) continue;
        const double at = static_cast<double>(frame) / info.samplerate;
        if (last < 0 || at - last > 0.25) onsets.push_back(at);
        last = at;
    }
    return onsets;
}

// The count-in clicks its bars before time 0 and the metronome every beat after it, on the
// internal synthesizer (written here into a WAV file as it plays); the file starts at the
// count-in's end, without what came during it, and the command's input is its only MIDI port.
TEST_F(RecordFromJack, TheCountInAndTheMetronomeClickOnTheSynthesizerOnly) {
    Sender sender;
    ASSERT_TRUE(sender.ready());
    const struct Case {
        const char* options;
        size_t fewest, most;  // clicks heard, at 120 bpm
    } cases[] = {
        {"--count-in 1 --metronome --seconds 2", 8, 9},
        {"--count-in 2 --seconds 1", 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string base = ::testing::TempDir() + "quill_counted_" + std::to_string(getpid());
        const std::string file = base + ".mid", wav = base + ".wav";
        // What the synthesizer plays, written as it plays it.
        const Started record =
            start("record " + file + " --input quill-record-peer --tempo 120 " + c.options,
                  "QUILL_AUDIO=file:" + wav);
        ASSERT_TRUE(jack_test::eventually(
            [&] {
                return jack_test::readFile(record.out).find("counting in") != std::string::npos;
            },
            std::chrono::milliseconds(20000)))
            << jack_test::readFile(record.err);
        ASSERT_TRUE(jack_test::eventually([] { return connected("quill record"); }));
        sender.send({{0x90, 50, 100}});
        ASSERT_TRUE(jack_test::eventually(
            [&] { return jack_test::readFile(record.out).find("recording ") != std::string::npos; },
            std::chrono::milliseconds(10000)));
        sender.send({{0x90, 60, 100}, {0x80, 60, 0}});
        {
            jack_test::TestClient probe("quill-record-probe");
            ASSERT_TRUE(probe.ready());
            const char** ports = jack_get_ports(probe.get(), nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
            for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
                const std::string port = ports[i];
                EXPECT_TRUE(port.rfind("quill-record-peer:", 0) == 0 ||
                            port.rfind("quill record:", 0) == 0)
                    << port;
            }
            jack_free(ports);
        }
        EXPECT_EQ(finish(record), 0) << jack_test::readFile(record.err);
        // The length as it was given ("2", not "2.000000").
        const std::string options = c.options;
        const std::string seconds = options.substr(options.find("--seconds ") + 10);
        EXPECT_NE(
            jack_test::readFile(record.out).find("stops after " + seconds + " s or at Ctrl-C"),
            std::string::npos)
            << jack_test::readFile(record.out);
        EXPECT_NE(jack_test::readFile(record.err)
                      .find("quill: note: 1 message came during the count-in and was left out"),
                  std::string::npos)
            << jack_test::readFile(record.err);
        const Recorded recorded = readBack(file);
        ASSERT_EQ(recorded.messages,
                  (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 0}}));
        // Sent as recording began: within a beat of time 0 (the count-in's bar is 1920 ticks).
        EXPECT_LT(recorded.ticks[0], 480);
        const std::vector<double> onsets = clickOnsets(wav);
        EXPECT_GE(onsets.size(), c.fewest);
        EXPECT_LE(onsets.size(), c.most);
        for (size_t i = 1; i < onsets.size(); ++i)
            EXPECT_NEAR(onsets[i] - onsets[i - 1], 0.5, 0.06)
                << i << testing::PrintToString(onsets);
        std::remove(file.c_str());
        std::remove(wav.c_str());
    }
}

}  // namespace
