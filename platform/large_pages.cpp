#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void adviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (bytes < kHugePage || begin > UINTPTR_MAX - bytes) return;
    const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    // A refusal (no transparent huge pages in this kernel) leaves ordinary pages: nothing to do.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace platform
