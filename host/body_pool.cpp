#include "host/body_pool.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUILL_POOL_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILL_POOL_BYPASSED 1
#endif
#endif

namespace host {
namespace {

std::atomic<int64_t> slabBytes{0};

}  // namespace

#ifdef QUILL_POOL_BYPASSED

void* allocatePooledBlock() {
    return ::operator new(kPooledBlockSize);
}
void freePooledBlock(void* block) noexcept {
    ::operator delete(block);
}

#else

namespace {

struct FreeBlock {
    FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= kPooledBlockSize);

// A thread's first slabs are small, so that a thread that makes a few values holds little; one
// that has carved kSmallSlabs of them (a song being read) goes on in huge-page slabs, which the
// kernel fills a few dozen faults per song instead of one per 4 KiB page.
constexpr size_t kSlabBytes = size_t{64} << 10;
constexpr size_t kSmallSlabs = 32;
constexpr size_t kHugeSlabBytes = size_t{2} << 20;
// Blocks a thread keeps free for itself; past twice this many it gives this many back.
constexpr size_t kKeptBlocks = 1024;

// A chain of free blocks.
struct Chain {
    FreeBlock* head = nullptr;
    size_t count = 0;
};

// Blocks that no thread keeps. Never destroyed: threads may free blocks while the process ends.
struct SharedStore {
    std::mutex mutex;
    std::vector<Chain> chains;
};
SharedStore& shared() {
    static SharedStore* store = new SharedStore;
    return *store;
}

// This thread's blocks. Trivially destructible, so that it stays usable until the thread's very
// end; the thread's exit hands its blocks to the shared store (see ThreadExit) and marks it gone.
struct ThreadCache {
    FreeBlock* free;
    size_t count;
    char* bump;  // the unused rest of the last slab this thread carved
    char* bumpEnd;
    size_t slabs;  // carved by this thread
    bool registered;
    bool gone;
};
thread_local ThreadCache cache{};

void giveToShared(Chain chain) {
    if (chain.count == 0) return;
    SharedStore& store = shared();
    std::lock_guard<std::mutex> hold(store.mutex);
    try {
        store.chains.push_back(chain);
    } catch (const std::bad_alloc&) {
        // No room to note the chain: its blocks stay unused, which loses memory but nothing else.
    }
}

// The rest of the thread's slab as a chain of blocks.
Chain bumpRest() {
    Chain chain;
    while (cache.bump != nullptr && cache.bump + kPooledBlockSize <= cache.bumpEnd) {
        auto* block = reinterpret_cast<FreeBlock*>(cache.bump);
        block->next = chain.head;
        chain.head = block;
        ++chain.count;
        cache.bump += kPooledBlockSize;
    }
    cache.bump = cache.bumpEnd = nullptr;
    return chain;
}

struct ThreadExit {
    ~ThreadExit() {
        giveToShared(Chain{cache.free, cache.count});
        cache.free = nullptr;
        cache.count = 0;
        giveToShared(bumpRest());
        cache.gone = true;
    }
};

void registerThread() {
    cache.registered = true;
    thread_local ThreadExit exit;
    (void)&exit;
}

// Refills the thread's free blocks from the shared store or a new slab.
void refill() {
    {
        SharedStore& store = shared();
        std::lock_guard<std::mutex> hold(store.mutex);
        if (!store.chains.empty()) {
            const Chain chain = store.chains.back();
            store.chains.pop_back();
            cache.free = chain.head;
            cache.count = chain.count;
            return;
        }
    }
    const bool huge = cache.slabs >= kSmallSlabs;
    const size_t bytes = huge ? kHugeSlabBytes : kSlabBytes;
    char* slab = static_cast<char*>(huge ? ::operator new (bytes, std::align_val_t{kHugeSlabBytes})
                                         : ::operator new(bytes));
#ifdef MADV_HUGEPAGE
    // Only a hint: without transparent huge pages the slab has ordinary pages.
    if (huge) (void)madvise(slab, bytes, MADV_HUGEPAGE);
#endif
    ++cache.slabs;
    slabBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
    cache.bump = slab;
    cache.bumpEnd = slab + bytes;
}

// After the thread's exit has run: one block at a time through the shared store.
void* allocateAfterExit() {
    {
        SharedStore& store = shared();
        std::lock_guard<std::mutex> hold(store.mutex);
        if (!store.chains.empty()) {
            Chain& chain = store.chains.back();
            FreeBlock* block = chain.head;
            chain.head = block->next;
            if (--chain.count == 0) store.chains.pop_back();
            return block;
        }
    }
    // A slab for one block would be waste; the C library serves the few such blocks, and the
    // pool takes them back as its own.
    return ::operator new(kPooledBlockSize);
}

}  // namespace

void* allocatePooledBlock() {
    if (cache.free != nullptr) {
        FreeBlock* block = cache.free;
        cache.free = block->next;
        --cache.count;
        return block;
    }
    if (cache.bump != nullptr && cache.bump + kPooledBlockSize <= cache.bumpEnd) {
        void* block = cache.bump;
        cache.bump += kPooledBlockSize;
        return block;
    }
    if (cache.gone) return allocateAfterExit();
    if (!cache.registered) registerThread();
    refill();
    return allocatePooledBlock();
}

void freePooledBlock(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* block = static_cast<FreeBlock*>(pointer);
    if (cache.gone) {
        block->next = nullptr;
        giveToShared(Chain{block, 1});
        return;
    }
    if (!cache.registered) registerThread();
    block->next = cache.free;
    cache.free = block;
    if (++cache.count < 2 * kKeptBlocks) return;
    // Too many kept: the older half goes back, so a thread that only frees holds a bounded few.
    FreeBlock* last = cache.free;
    for (size_t i = 1; i < kKeptBlocks; ++i)
        last = last->next;
    Chain rest{last->next, cache.count - kKeptBlocks};
    last->next = nullptr;
    cache.count = kKeptBlocks;
    giveToShared(rest);
}

#endif

int64_t pooledBytes() {
    return slabBytes.load(std::memory_order_relaxed);
}

}  // namespace host
