// quill record against the ALSA sequencer of a real kernel: aplaymidi plays a file into the
// command's input port, and everything in it is recorded, in order and at its spacing. Where the
// machine has no sequencer it is skipped (scripts/alsa-vm.sh runs it in a guest kernel).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/record_run.h"
#include "tests/support/test_support.h"

namespace {

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(RecordFromAlsa, AFilePlayedIntoTheInputIsRecordedWhole) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no ALSA sequencer here";
    if (std::system("command -v aplaymidi >/dev/null") != 0) GTEST_SKIP() << "no aplaymidi";
    // 96 ticks a quarter at 120 bpm: every kind of channel message, 8 ticks (about 42 ms) apart,
    // on three channels; 200 messages in all.
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 25; ++i) {
        const auto n = static_cast<uint8_t>(i);
        for (std::vector<uint8_t> m :
             std::vector<std::vector<uint8_t>>{{0x90, static_cast<uint8_t>(48 + n), 100},
                                               {0xB1, 7, static_cast<uint8_t>(100 - n)},
                                               {0xE1, static_cast<uint8_t>(n), 0x40},
                                               {0xC2, n},
                                               {0xD2, static_cast<uint8_t>(n * 4)},
                                               {0xA0, static_cast<uint8_t>(48 + n), 30},
                                               {0xB0, 64, 127},
                                               {0x80, static_cast<uint8_t>(48 + n), 0}})
            sent.push_back(m);
    }
    std::vector<uint8_t> track;
    for (const std::vector<uint8_t>& m : sent) {
        track.push_back(8);
        track.insert(track.end(), m.begin(), m.end());
    }
    track.insert(track.end(), {0, 0xFF, 0x2F, 0});
    std::vector<uint8_t> smf{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    smf.insert(smf.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    smf.insert(smf.end(), track.begin(), track.end());
    const std::string base = ::testing::TempDir() + "quill_alsa_record_" + std::to_string(getpid());
    const std::string played = base + "-played.mid", recorded = base + "-recorded.mid";
    std::ofstream(played, std::ios::binary)
        .write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));

    // The command records from every input (in the guest, "Midi Through"); aplaymidi writes
    // into the command's own port.
    const testing_support::Started recording =
        testing_support::start("record " + recorded + " --tempo 120", "QUILL_MIDI=alsa");
    ASSERT_TRUE(eventually([&] {
        return testing_support::readFile(recording.out).find("recording ") != std::string::npos;
    })) << testing_support::readFile(recording.err);
    const testing_support::ShellRun player =
        testing_support::runShell("timeout -k 1 60 aplaymidi -p 'quill record:1' " + played);
    EXPECT_EQ(player.status, 0) << player.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(recording.pid, SIGINT);
    EXPECT_EQ(testing_support::finish(recording), 0) << testing_support::readFile(recording.err);

    const testing_support::Recorded back = testing_support::readBack(recorded);
    // The messages by channel track, in the file's order within each channel, each with its
    // place in the file.
    std::vector<std::vector<uint8_t>> expected;
    std::vector<int64_t> places;
    for (int channel : {0, 1, 2})
        for (size_t i = 0; i < sent.size(); ++i)
            if ((sent[i][0] & 0x0F) == channel) {
                expected.push_back(sent[i]);
                places.push_back(static_cast<int64_t>(i));
            }
    ASSERT_EQ(back.messages, expected);
    // At their times: 8 ticks of 96 are 40 of the recording's 480 (both at 120 bpm), within
    // 60 ticks (62 ms) of where the first message puts them.
    const int64_t origin = back.ticks[0] - places[0] * 40;
    for (size_t i = 0; i < back.messages.size(); ++i)
        EXPECT_NEAR(back.ticks[i], origin + places[i] * 40, 60) << i;
    std::remove(played.c_str());
    std::remove(recorded.c_str());
}

}  // namespace
