// End to end against the ALSA sequencer of a real kernel, through the bundle as the authoring
// host loads it, with the sequencer's own tools as peers: aseqdump shows what reaches a
// destination, aplaymidi plays into "Midi Through" (which the engine records), arecordmidi
// records what the engine plays into it. Where the machine has no sequencer every case is
// skipped (scripts/alsa-vm.sh runs them in a guest kernel that has one).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/value.h"
#include "tests/playback/child_process.h"
#include "tests/support/test_support.h"

namespace {

using host::Value;
using live_test::ChildProcess;
using testing_support::lingo;

constexpr const char* kThrough0 = "Midi Through:Midi Through Port-0";
constexpr const char* kThrough1 = "Midi Through:Midi Through Port-1";
constexpr const char* kDump = "aseqdump:aseqdump";

bool eventually(const std::function<bool()>& condition, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        usleep(10000);
    }
    return condition();
}

std::string tempPath(const std::string& name) {
    return testing::TempDir() + "/quill-alsa-" + std::to_string(getpid()) + "-" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A command's standard output, or nullopt when it failed.
std::optional<std::string> command(const std::string& line) {
    FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    return pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

// aseqdump, started and shown as a client; its lines as "note-on 0 60 100", "cc 0 123 0"...
class Dump {
  public:
    explicit Dump(const std::string& name, const std::string& from = "")
        : path_(tempPath(name + ".txt")),
          process_(from.empty() ? std::vector<std::string>{"stdbuf", "-oL", "aseqdump"}
                                : std::vector<std::string>{"stdbuf", "-oL", "aseqdump", "-p", from},
                   path_) {
        ready_ = eventually([&] { return readFile(path_).find("Waiting for data") != npos; });
    }
    ~Dump() { std::remove(path_.c_str()); }
    bool ready() const { return ready_; }
    void stop() { process_.stop(); }

    std::vector<std::string> events() const {
        static const std::regex note(R"(Note (on|off)\s+(\d+), note (\d+)(, velocity (\d+))?)");
        static const std::regex control(R"(Control change\s+(\d+), controller (\d+), value (\d+))");
        static const std::regex program(R"(Program change\s+(\d+), program (\d+))");
        std::vector<std::string> result;
        std::istringstream lines(readFile(path_));
        std::string line;
        std::smatch m;
        while (std::getline(lines, line)) {
            if (std::regex_search(line, m, note)) {
                result.push_back("note-" + m[1].str() + " " + m[2].str() + " " + m[3].str() + " " +
                                 (m[5].matched ? m[5].str() : "0"));
            } else if (std::regex_search(line, m, control)) {
                result.push_back("cc " + m[1].str() + " " + m[2].str() + " " + m[3].str());
            } else if (std::regex_search(line, m, program)) {
                result.push_back("program " + m[1].str() + " " + m[2].str());
            }
        }
        return result;
    }

  private:
    static constexpr size_t npos = std::string::npos;
    std::string path_;
    ChildProcess process_;
    bool ready_ = false;
};

// What the engine's shutdown and an output switch send after a note-off for each sounding note:
// notes off and a controller reset on every channel.
std::vector<std::string> silence() {
    std::vector<std::string> result;
    for (int channel = 0; channel < 16; ++channel) {
        result.push_back("cc " + std::to_string(channel) + " 123 0");
        result.push_back("cc " + std::to_string(channel) + " 121 0");
    }
    return result;
}

// A Standard MIDI File of one track at 120 bpm and 480 ticks a beat: each note 100 ms long,
// one every 200 ms (192 ticks).
void writeNotes(const std::string& path, const std::vector<int>& keys, int velocity) {
    std::string track;
    auto delta = [&](uint32_t ticks) {
        std::string bytes(1, static_cast<char>(ticks & 0x7F));
        while (ticks >>= 7)
            bytes.insert(bytes.begin(), static_cast<char>(0x80 | (ticks & 0x7F)));
        track += bytes;
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        delta(i == 0 ? 0 : 96);
        track += {'\x90', static_cast<char>(keys[i]), static_cast<char>(velocity)};
        delta(96);
        track += {'\x80', static_cast<char>(keys[i]), '\x00'};
    }
    delta(0);
    track += "\xFF\x2F";
    track += '\0';
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    std::ofstream out(path, std::ios::binary);
    out << "MThd" << be32(6) << std::string("\0\0\0\1\x01\xE0", 6) << "MTrk"
        << be32(static_cast<uint32_t>(track.size())) << track;
}

struct Recorded {
    double ms;
    std::vector<int> bytes;
};

// The channel messages of a file that arecordmidi wrote, with their times (ticks at 120 bpm).
std::vector<Recorded> readRecording(const std::string& path) {
    const std::string data = readFile(path);
    std::vector<Recorded> result;
    if (data.size() < 14 || data.compare(0, 4, "MThd") != 0) return result;
    const int division = (static_cast<uint8_t>(data[12]) << 8) | static_cast<uint8_t>(data[13]);
    if (division <= 0 || division >= 0x8000) return result;
    size_t at = 14;
    while (at + 8 <= data.size()) {
        const size_t length = (static_cast<size_t>(static_cast<uint8_t>(data[at + 4])) << 24) |
                              (static_cast<size_t>(static_cast<uint8_t>(data[at + 5])) << 16) |
                              (static_cast<size_t>(static_cast<uint8_t>(data[at + 6])) << 8) |
                              static_cast<uint8_t>(data[at + 7]);
        const size_t end = std::min(data.size(), at + 8 + length);
        size_t p = at + 8;
        uint64_t ticks = 0;
        uint8_t status = 0;
        auto byte = [&]() -> int { return p < end ? static_cast<uint8_t>(data[p++]) : -1; };
        while (p < end) {
            uint32_t delta = 0;
            for (int b = byte(), n = 0; b >= 0 && n < 4; b = byte(), ++n) {
                delta = (delta << 7) | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
            ticks += delta;
            int first = byte();
            if (first < 0) break;
            if (first == 0xFF || first == 0xF0 || first == 0xF7) {
                if (first == 0xFF) byte();
                uint32_t skip = 0;
                for (int b = byte(), n = 0; b >= 0 && n < 4; b = byte(), ++n) {
                    skip = (skip << 7) | (b & 0x7F);
                    if (!(b & 0x80)) break;
                }
                p = std::min(end, p + skip);
                continue;
            }
            Recorded r{static_cast<double>(ticks) * 500.0 / division, {}};
            if (first & 0x80) {
                status = static_cast<uint8_t>(first);
                first = byte();
            }
            r.bytes = {status, first};
            if ((status & 0xE0) != 0xC0) r.bytes.push_back(byte());
            result.push_back(r);
        }
        at = end;
    }
    return result;
}

host::Xtra* xtra() {
    // Never deleted (destroying the Xtra's instance ends the process), and held in a static so
    // the leak checker sees it reachable.
    static host::Host* app = new host::Host;
    static host::Xtra* loaded = [] {
        setenv("QUILL_MIDI", "auto", 1);
        setenv("QUILL_AUDIO", "null", 1);
        std::string error;
        host::Xtra* made = app->loadBundle(std::string(QUILL_XTRAS_DIR) + "/quillXtra.so", &error);
        if (made == nullptr) ADD_FAILURE() << error;
        return made;
    }();
    return loaded;
}

Value call(std::string_view method, const std::vector<Value>& args = {}) {
    return xtra()->call(method, args).result;
}

std::vector<std::string> outputs() {
    std::vector<std::string> names;
    const Value list = call("qxGetOutputList");
    for (int32_t i = 1; i <= list.count(); ++i)
        names.push_back(list.at(i).asString());
    return names;
}

// The output's number as qxSetOutput counts them (the n-th of that name), or 0.
int32_t outputNumber(const std::string& name, int nth = 1) {
    const std::vector<std::string> names = outputs();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name && --nth == 0) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

bool select(const std::string& name, int nth = 1) {
    if (!eventually([&] { return outputNumber(name, nth) > 0; })) return false;
    call("qxSetOutput", {Value::integer(outputNumber(name, nth))});
    return true;
}

// What qxGetMIDIIn gives until the ring is empty, as "status data1 data2".
std::vector<std::string> takeInput() {
    std::vector<std::string> seen;
    for (Value entry = call("qxGetMIDIIn"); entry.kind() == moa::kKindList;
         entry = call("qxGetMIDIIn")) {
        seen.push_back(entry.at(2).literal() + " " + entry.at(3).literal() + " " +
                       entry.at(4).literal());
    }
    return seen;
}

bool play(const std::string& port, const std::string& file) {
    return command("timeout -k 1 20 aplaymidi -p " + port + " " + file).has_value();
}

class AlsaLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/dev/snd/seq", F_OK) != 0) {
            GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
        }
        // The cases count on the two "Midi Through" ports of the guest that scripts/alsa-vm.sh
        // starts; a desktop's sequencer usually has one, and ports of its own.
        static const bool twoThroughPorts = [] {
            const std::optional<std::string> ports = command("aconnect -o");
            return ports && ports->find("'Midi Through Port-1'") != std::string::npos;
        }();
        if (!twoThroughPorts) {
            GTEST_SKIP() << "the sequencer has no second Midi Through port (run the ALSA tests "
                            "with scripts/alsa-vm.sh)";
        }
        ASSERT_NE(xtra(), nullptr);
        call("qxSetMIDIThruState", {Value::integer(0)});
        call("vnmSetInputVolume", {Value::integer(100)});
        call("qxSendInputWaiting", {Value::integer(0)});
        call("qxFlushMIDIIn");
    }
};

TEST_F(AlsaLive, AutoPicksTheSequencerAndListsItsDestinationsAfterTheSynthesizer) {
    const Dump dump("list");
    ASSERT_TRUE(dump.ready());
    ASSERT_TRUE(eventually([] { return outputNumber(kDump) > 0; }))
        << ::testing::PrintToString(outputs());
    const std::vector<std::string> names = outputs();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "Internal Synthesizer");
    EXPECT_EQ(names[1], kThrough0);
    EXPECT_EQ(names[2], kThrough1);
    EXPECT_EQ(call("vnmGetNumInputs").asInt(), 2) << "both Midi Through ports are sources";
    // Once the engine answers, its input port is subscribed to both.
    const std::optional<std::string> clients = command("aconnect -l");
    ASSERT_TRUE(clients);
    EXPECT_NE(clients->find("'Vantor MIDI Input port'\n\tConnected From: 14:0, 14:1"),
              std::string::npos)
        << *clients;
}

TEST_F(AlsaLive, SentMessagesReachTheDestinationInOrder) {
    const Dump dump("send");
    ASSERT_TRUE(dump.ready());
    ASSERT_TRUE(select(kDump));
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        const int key = 40 + i;
        call("qxSendMIDI", {lingo("[145, " + std::to_string(key) + ", 99]")});
        call("qxSendMIDI", {lingo("[129, " + std::to_string(key) + ", 0]")});
        expected.push_back("note-on 1 " + std::to_string(key) + " 99");
        expected.push_back("note-off 1 " + std::to_string(key) + " 0");
    }
    call("qxSendMIDI", {lingo("[197, 12]")});
    expected.push_back("program 5 12");
    EXPECT_TRUE(eventually([&] { return dump.events().size() >= expected.size(); }));
    std::vector<std::string> got = dump.events();
    // Selecting the output may resend programs first; what was sent comes last, in order.
    if (got.size() > expected.size()) got.erase(got.begin(), got.end() - expected.size());
    EXPECT_EQ(got, expected);
}

TEST_F(AlsaLive, APlayedSongArrivesInOrderAndAtItsSpacing) {
    const std::string path = tempPath("played.mid");
    ChildProcess recorder({"arecordmidi", "-p", "14:1", "-b", "120", "-t", "1000", path},
                          tempPath("arecordmidi.txt"));
    ASSERT_TRUE(eventually([] {
        const auto list = command("aconnect -l");
        return list && list->find("arecordmidi") != std::string::npos;
    }));
    ASSERT_TRUE(select(kThrough1));
    // Four notes a quarter of a second apart (240 ticks at 120 bpm), each 120 ticks long.
    const Value song = xtra()->newObject({Value::integer(1)}).result;
    call("qxCreatePart",
         {song, Value::integer(1), lingo("[0, 1, 1, 0]"),
          lingo("[[0, 144, 60, 100, 0], [120, 128, 60, 0, 0], [240, 144, 62, 100, 0], "
                "[360, 128, 62, 0, 0], [480, 144, 64, 100, 0], [600, 128, 64, 0, 0], "
                "[720, 144, 65, 100, 0], [840, 128, 65, 0, 0]]")});
    call("qxPlay", {song, lingo("[0, 1, 1, 0]")});
    EXPECT_TRUE(eventually([] { return call("qxGetState").asInt() == 0; }));
    usleep(200000);
    recorder.stop();  // arecordmidi writes its file when it is asked to end
    std::vector<Recorded> notes;
    for (const Recorded& r : readRecording(path)) {
        if ((r.bytes[0] & 0xE0) == 0x80) notes.push_back(r);
    }
    std::remove(path.c_str());
    const std::vector<std::vector<int>> expected = {
        {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0},
        {0x90, 64, 100}, {0x80, 64, 0}, {0x90, 65, 100}, {0x80, 65, 0}};
    ASSERT_EQ(notes.size(), expected.size());
    // Order and content exactly; time with bounds an emulated processor under a sanitizer keeps:
    // one message can be late by tens of milliseconds. The span from the first to the last
    // message (seven gaps of 125 ms) still tells a wrong tempo.
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].bytes, expected[i]) << i;
        if (i > 0) {
            EXPECT_LT(notes[i].ms - notes[i - 1].ms, 250.0) << i;
        }
    }
    EXPECT_NEAR(notes.back().ms - notes.front().ms, 875.0, 100.0);
}

// A script that ends right after sending: the note and the shutdown's notes off all arrive.
TEST_F(AlsaLive, AScriptThatEndsAtOnceDeliversItsLastNoteAndTheNotesOff) {
    const Dump dump("end");
    ASSERT_TRUE(dump.ready());
    ASSERT_TRUE(eventually([] { return outputNumber(kDump) > 0; }));
    const std::string script = tempPath("end.lingo");
    std::ofstream(script) << "outputs = qxGetOutputList()\n"
                             "repeat with i = 1 to count(outputs)\n"
                             "  if getAt(outputs, i) = \"aseqdump:aseqdump\" then qxSetOutput(i)\n"
                             "end repeat\n"
                             "qxSendMIDI([144, 60, 100])\n";
    std::vector<std::string> expected;
    constexpr int kRuns = 3;
    for (int run = 0; run < kRuns; ++run) {
        ASSERT_TRUE(command("QUILL_MIDI=alsa QUILL_AUDIO=null timeout -k 1 60 " +
                            std::string(QUILL_BIN_DIR) + "/quill --xtras " + QUILL_XTRAS_DIR +
                            " run " + script));
        expected.push_back("note-on 0 60 100");
        expected.push_back("note-off 0 60 0");  // the sounding note's own, before the channels'
        for (const std::string& s : silence())
            expected.push_back(s);
    }
    std::remove(script.c_str());
    EXPECT_TRUE(eventually([&] { return dump.events().size() >= expected.size(); }, 2000));
    std::vector<std::string> got;
    for (const std::string& e : dump.events()) {
        if (e.rfind("program", 0) != 0) got.push_back(e);  // the selection's program resends
    }
    EXPECT_EQ(got, expected);
}

TEST_F(AlsaLive, SwitchingOutputsSendsTheNotesOffToTheOldOne) {
    const Dump old("old");
    const Dump through("through", "14:1");
    ASSERT_TRUE(old.ready() && through.ready());
    ASSERT_TRUE(select(kDump));
    call("qxSendMIDI", {lingo("[144, 60, 100]")});
    ASSERT_TRUE(select(kThrough1));
    call("qxSendMIDI", {lingo("[144, 62, 100]")});
    std::vector<std::string> expected = {"note-on 0 60 100", "note-off 0 60 0"};
    for (const std::string& s : silence())
        expected.push_back(s);
    EXPECT_TRUE(eventually([&] { return old.events().size() >= expected.size(); }, 2000));
    std::vector<std::string> got;
    for (const std::string& e : old.events()) {
        if (e.rfind("program", 0) != 0) got.push_back(e);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(eventually([&] { return !through.events().empty(); }));
    for (const std::string& e : through.events()) {
        EXPECT_EQ(e.find("cc"), std::string::npos) << "the new output got " << e;
    }
}

TEST_F(AlsaLive, InputIsRecordedFromTheFirstSourceOnly) {
    const std::string first = tempPath("first.mid");
    const std::string second = tempPath("second.mid");
    writeNotes(first, {60, 64, 67}, 100);
    writeNotes(second, {72}, 100);
    ASSERT_EQ(call("vnmGetNumInputs").asInt(), 2);
    call("qxSendInputWaiting", {Value::integer(1)});
    ASSERT_TRUE(play("14:0", first));
    ASSERT_TRUE(play("14:1", second));  // another source: ignored once the first is followed
    std::vector<std::string> seen;
    const std::vector<std::string> expected = {"144 60 100", "128 60 0",   "144 64 100",
                                               "128 64 0",   "144 67 100", "128 67 0"};
    EXPECT_TRUE(eventually([&] {
        for (const std::string& s : takeInput())
            seen.push_back(s);
        return seen.size() >= expected.size();
    }));
    usleep(300000);
    for (const std::string& s : takeInput())
        seen.push_back(s);
    EXPECT_EQ(seen, expected);
    std::remove(first.c_str());
    std::remove(second.c_str());
}

TEST_F(AlsaLive, ThruEchoesAtTheInputVolume) {
    const Dump dump("thru");
    ASSERT_TRUE(dump.ready());
    ASSERT_TRUE(select(kDump));
    const std::string file = tempPath("thru.mid");
    writeNotes(file, {60, 62}, 100);
    call("vnmSetInputVolume", {Value::integer(50)});
    call("qxSetMIDIThruState", {Value::integer(1)});
    ASSERT_TRUE(play("14:0", file));
    std::remove(file.c_str());
    const std::vector<std::string> expected = {"note-on 0 60 50", "note-off 0 60 0",
                                               "note-on 0 62 50", "note-off 0 62 0"};
    EXPECT_TRUE(eventually([&] { return dump.events().size() >= expected.size(); }));
    std::vector<std::string> got;
    for (const std::string& e : dump.events()) {
        if (e.rfind("note", 0) == 0) got.push_back(e);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(AlsaLive, APortThatAppearsOrLeavesWhileTheEngineRunsIsFound) {
    ASSERT_GT(outputNumber(kThrough0), 0);  // the engine runs
    ASSERT_EQ(outputNumber(kDump), 0);
    Dump late("late");
    ASSERT_TRUE(late.ready());
    EXPECT_TRUE(eventually([] { return outputNumber(kDump) > 0; }));
    late.stop();
    EXPECT_TRUE(eventually([] { return outputNumber(kDump) == 0; }));
}

// A keyboard plugged in while the engine runs: after the rescan it is a source, connected, and
// what it plays is recorded (the rescan freed the source lock).
TEST_F(AlsaLive, ASourceThatAppearsIsConnectedAndRecorded) {
    ASSERT_EQ(call("vnmGetNumInputs").asInt(), 2);
    call("qxSendInputWaiting", {Value::integer(1)});
    snd_seq_t* keyboard = nullptr;
    ASSERT_EQ(snd_seq_open(&keyboard, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    snd_seq_set_client_name(keyboard, "Late keyboard");
    const int port = snd_seq_create_simple_port(
        keyboard, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    EXPECT_TRUE(eventually([] { return call("vnmGetNumInputs").asInt() == 3; }));
    // Subscribed once the count is seen: the scan connects before it answers.
    snd_seq_event_t note;
    snd_seq_ev_clear(&note);
    snd_seq_ev_set_source(&note, port);
    snd_seq_ev_set_subs(&note);
    snd_seq_ev_set_direct(&note);
    snd_seq_ev_set_noteon(&note, 3, 70, 90);
    EXPECT_GE(snd_seq_event_output_direct(keyboard, &note), 0);
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        for (const std::string& s : takeInput())
            seen.push_back(s);
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::string>{"147 70 90"});
    snd_seq_close(keyboard);
    EXPECT_TRUE(eventually([] { return call("vnmGetNumInputs").asInt() == 2; }));
}

// Our client's ports as the sequencer numbers them: the announcements, then input and output.
constexpr const char* kOurInput = "Vantor MIDI:1";
constexpr const char* kOurOutput = "Vantor MIDI:2";

int countOf(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// A client that subscribes to our output port itself hears whatever goes to a MIDI destination,
// once even when it is the destination too, and nothing while the synthesizer is selected.
TEST_F(AlsaLive, ASubscriberOfOurOutputPortHearsWhatTheDestinationHears) {
    const Dump subscriber("subscriber");
    ASSERT_TRUE(subscriber.ready());
    ASSERT_TRUE(eventually([] { return outputNumber(kDump) > 0; }));
    ASSERT_TRUE(command(std::string("aconnect '") + kOurOutput + "' aseqdump:0"));
    usleep(200000);  // the subscription is announced to the engine's client
    struct Case {
        const char* output;  // nullptr: the internal synthesizer
        int key;
        int heard;
    } cases[] = {{nullptr, 61, 0}, {kThrough1, 62, 1}, {kDump, 63, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output ? c.output : "the synthesizer");
        if (c.output) {
            ASSERT_TRUE(select(c.output));
        } else {
            call("qxSetOutput", {Value::integer(1)});
        }
        call("qxSendMIDI", {lingo("[144, " + std::to_string(c.key) + ", 100]")});
    }
    call("qxSendMIDI", {lingo("[176, 7, 99]")});  // the last, so all before it has arrived
    EXPECT_TRUE(eventually([&] { return countOf(subscriber.events(), "cc 0 7 99") == 1; }));
    for (const Case& c : cases) {
        EXPECT_EQ(countOf(subscriber.events(), "note-on 0 " + std::to_string(c.key) + " 100"),
                  c.heard)
            << c.key;
    }
}

// aplaymidi aimed at our input port: its notes are input from it, under the source lock, and it
// counts among the inputs while it writes.
TEST_F(AlsaLive, APlayerWritingIntoOurInputPortIsASource) {
    const std::string aimed = tempPath("aimed.mid");
    const std::string other = tempPath("other.mid");
    const std::vector<int> keys = {60, 62, 64, 65, 67, 69, 71, 72, 74, 76};  // 2 s
    writeNotes(aimed, keys, 100);
    writeNotes(other, {48}, 100);
    ASSERT_EQ(call("vnmGetNumInputs").asInt(), 2);
    call("qxSendInputWaiting", {Value::integer(1)});
    {
        const ChildProcess player({"aplaymidi", "-p", kOurInput, aimed}, tempPath("aimed.txt"));
        EXPECT_TRUE(eventually([] { return call("vnmGetNumInputs").asInt() == 3; }, 1500));
        // A source of the scan meanwhile: the lock is the player's.
        ASSERT_TRUE(play("14:0", other));
        std::vector<std::string> expected;
        for (const int key : keys) {
            expected.push_back("144 " + std::to_string(key) + " 100");
            expected.push_back("128 " + std::to_string(key) + " 0");
        }
        std::vector<std::string> seen;
        EXPECT_TRUE(eventually([&] {
            for (const std::string& s : takeInput())
                seen.push_back(s);
            return seen.size() >= expected.size();
        }));
        usleep(300000);
        for (const std::string& s : takeInput())
            seen.push_back(s);
        EXPECT_EQ(seen, expected);
    }
    EXPECT_TRUE(eventually([] { return call("vnmGetNumInputs").asInt() == 2; }, 4000));
    std::remove(aimed.c_str());
    std::remove(other.c_str());
}

}  // namespace
