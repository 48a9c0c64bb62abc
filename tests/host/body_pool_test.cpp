// The body pool serves short lists on every thread and keeps no more than its live blocks need:
// a thread that ends gives its blocks back, and blocks freed on another thread serve the lists
// made later.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/body_pool.h"
#include "host/value.h"

using host::Value;

namespace {

constexpr int64_t kSlab = int64_t{64} << 10;

void makeAndDropLists(int count) {
    std::vector<Value> lists;
    lists.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        lists.push_back(Value::list({Value::integer(i), Value::integer(-i)}));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(lists[static_cast<size_t>(i)].at(2).asInt(), -i);
}

TEST(BodyPool, ThreadsThatEndGiveTheirBlocksBack) {
    const int64_t before = Value::liveHeapValues();
    const int64_t start = host::pooledBytes();
    auto round = [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([] { makeAndDropLists(5000); });
        for (auto& thread : threads)
            thread.join();
    };
    for (int i = 0; i < 22; ++i)
        round();
    // Every round runs on the blocks the earlier ones gave back: the pool never holds more than one
    // round's lists at once, all eight threads overlapping (each with the unused rest of a slab),
    // however the rounds were scheduled; a pool that kept what ended threads held would be 22
    // rounds' worth.
    const int64_t roundAtOnce =
        8 * ((5000 * static_cast<int64_t>(host::kPooledBlockSize) + kSlab - 1) / kSlab + 1) * kSlab;
    EXPECT_LE(host::pooledBytes() - start, roundAtOnce);
    EXPECT_EQ(Value::liveHeapValues(), before);
}

TEST(BodyPool, BlocksFreedOnAnotherThreadServeLaterLists) {
    const int64_t start = host::pooledBytes();
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<Value>> batches;
    bool done = false;
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait(hold, [&] { return done || !batches.empty(); });
            if (batches.empty()) return;
            std::vector<Value> batch = std::move(batches.front());
            batches.pop_front();
            changed.notify_all();
            hold.unlock();
            batch.clear();  // freed on this thread
        }
    });
    // 400,000 lists of which at most four batches of 2,000 are alive at once.
    for (int b = 0; b < 200; ++b) {
        std::vector<Value> batch;
        for (int i = 0; i < 2000; ++i)
            batch.push_back(Value::list({Value::integer(b), Value::integer(i)}));
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return batches.size() < 3; });
        batches.push_back(std::move(batch));
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        done = true;
        changed.notify_all();
    }
    consumer.join();
    // 400,000 blocks would be 12.8 MB; the live ones and the two threads' kept blocks are far less.
    EXPECT_LE(host::pooledBytes() - start, 32 * kSlab);
}

}  // namespace
