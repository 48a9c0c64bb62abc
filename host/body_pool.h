// Small value bodies from a pool of their own: a song is millions of short lists (its events),
// each one block, and the C library would give each a block with a header of its own and take a
// lock-free but longer path per block. The pool hands out blocks of one size from large slabs.
//
// Each thread keeps the blocks it freed for its next allocations, up to a bound; beyond it, and
// when the thread ends, its blocks go to one shared store that every thread takes from before it
// carves a new slab. A block may be freed on any thread. The pool keeps its slabs for the
// process's life: the memory of freed bodies serves later ones, and the peak of live bodies bounds
// it. Under AddressSanitizer every block is its own allocation, so that the sanitizer sees each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// The size of a pooled block, 8-aligned.
inline constexpr size_t kPooledBlockSize = 32;

// A block of kPooledBlockSize bytes; throws std::bad_alloc when no slab can be had.
void* allocatePooledBlock();
// Gives a block from allocatePooledBlock back; null is ignored.
void freePooledBlock(void* block) noexcept;

// Slab bytes the pool holds (live and free blocks), for tests and benchmarks.
int64_t pooledBytes();

}  // namespace host
