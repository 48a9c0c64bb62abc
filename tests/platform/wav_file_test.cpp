// The synthesizer's WAV files, read back by libsndfile: a plain WAV file while the data fits
// the 4 GiB a RIFF header can describe, RF64 once it grows past it (reached here with a small
// limit), the samples clipped to 16 bits either way; only a regular file is written.
#include "platform/synth/wav_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::synth::WavFile;

std::string scratch(const std::string& name) {
    return ::testing::TempDir() + "quill-wav-" + std::to_string(getpid()) + "-" + name;
}

TEST(WavFile, StaysPlainWithinItsLimitAndBecomesRf64PastIt) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> frames{0.0f, 0.5f, 1.0f, -1.0f, 1.5f, -2.0f, nan, 0.25f};
    const std::vector<short> expected{0, 16384, 32767, -32767, 32767, -32767, 0, 8192};
    const struct {
        const char* what;
        uint64_t limit;
        int format;
    } cases[] = {{"within 4 GiB", UINT32_MAX, SF_FORMAT_WAV},
                 {"past the limit", 100, SF_FORMAT_RF64}};
    for (const auto& c : cases) {
        const std::string path = scratch("out.wav");
        std::string error;
        {
            WavFile file(c.limit);
            ASSERT_TRUE(file.open(path, 48000, &error)) << error;
            // Written in several blocks, 40 of the 4-frame blocks: 640 bytes of samples.
            for (int block = 0; block < 40; ++block)
                ASSERT_TRUE(file.writeFrames(frames.data(), 4)) << c.what;
            EXPECT_EQ(file.frames(), 160u);
            ASSERT_TRUE(file.close()) << c.what << ": " << file.failure();
        }
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 80 + 640) << c.what;
        SF_INFO read{};
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &read);
        ASSERT_NE(in, nullptr) << c.what << ": " << sf_strerror(nullptr);
        EXPECT_EQ(read.format & SF_FORMAT_TYPEMASK, c.format) << c.what;
        EXPECT_EQ(read.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << c.what;
        EXPECT_EQ(read.channels, 2);
        EXPECT_EQ(read.samplerate, 48000);
        EXPECT_EQ(read.frames, 160) << c.what;
        std::vector<short> samples(8);
        ASSERT_EQ(sf_readf_short(in, samples.data(), 4), 4);
        EXPECT_EQ(samples, expected) << c.what;
        sf_close(in);
        std::remove(path.c_str());
    }
}

TEST(WavFile, OnlyARegularFileIsWritten) {
    const std::string fifo = scratch("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/null"), fifo}) {
        WavFile file;
        std::string error;
        EXPECT_FALSE(file.open(path, 44100, &error)) << path;
        EXPECT_EQ(error, "cannot write " + path + ": not a regular file");
        EXPECT_FALSE(file.writeFrames(nullptr, 1));
        EXPECT_FALSE(file.close());
    }
    struct stat info {};
    EXPECT_TRUE(stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    std::remove(fifo.c_str());
    WavFile nowhere;
    std::string error;
    EXPECT_FALSE(nowhere.open("/nonexistent-folder/out.wav", 44100, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
