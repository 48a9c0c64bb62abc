// The ring between JACK's process callback and our threads: records that wrap around the end,
// refusal when full, and a producer and a consumer on two threads.
#include "platform/midi/jack/byte_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using platform::midi::ByteRing;

TEST(ByteRing, RecordsWrapAroundTheEndIntact) {
    ByteRing ring(64);
    EXPECT_EQ(ring.writeSpace(), 64u);
    uint8_t next = 0;
    uint8_t expected = 0;
    // Odd sizes walk the records across the end of the buffer in every alignment.
    for (int round = 0; round < 200; ++round) {
        const size_t size = 1 + static_cast<size_t>(round * 7) % 23;
        std::vector<uint8_t> record(size);
        for (uint8_t& b : record)
            b = next++;
        ASSERT_TRUE(ring.write(record.data(), size));
        std::vector<uint8_t> got(size);
        ASSERT_TRUE(ring.peek(got.data(), size));
        ASSERT_TRUE(ring.read(got.data(), size));
        for (uint8_t b : got)
            ASSERT_EQ(b, expected++) << "round " << round;
        EXPECT_EQ(ring.readSpace(), 0u);
    }
}

TEST(ByteRing, AFullRingRefusesWholeRecordsAndAnEmptyOneHasNothingToRead) {
    ByteRing ring(16);
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t out[12] = {};
    EXPECT_FALSE(ring.peek(out, 1));
    EXPECT_FALSE(ring.read(out, 1));
    ASSERT_TRUE(ring.write(bytes, 12));
    EXPECT_FALSE(ring.write(bytes, 5)) << "only 4 bytes free";
    EXPECT_EQ(ring.readSpace(), 12u) << "a refused write leaves nothing behind";
    ASSERT_TRUE(ring.write(bytes, 4));
    EXPECT_EQ(ring.writeSpace(), 0u);
    ring.skip(3);
    ASSERT_TRUE(ring.read(out, 9));
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[8], 12);
    ring.skip(100);  // skipping more than is there empties the ring, no more
    EXPECT_EQ(ring.readSpace(), 0u);
    EXPECT_EQ(ring.writeSpace(), 16u);
}

TEST(ByteRing, ProducerAndConsumerOnTwoThreadsLoseAndReorderNothing) {
    ByteRing ring(256);
    constexpr uint32_t kRecords = 200000;
    std::thread producer([&] {
        for (uint32_t i = 0; i < kRecords;) {
            if (ring.write(&i, sizeof i)) ++i;
        }
    });
    uint32_t expected = 0;
    while (expected < kRecords) {
        uint32_t value = 0;
        if (!ring.read(&value, sizeof value)) continue;
        ASSERT_EQ(value, expected);
        ++expected;
    }
    producer.join();
    EXPECT_EQ(ring.readSpace(), 0u);
}

}  // namespace
