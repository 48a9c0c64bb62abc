// Large buffers that are about to be filled: the kernel may back them with huge pages, so that
// filling tens of megabytes takes a few dozen page faults instead of thousands.
#pragma once

#include <cstddef>

namespace platform {

// Advises the whole huge pages inside [data, data + bytes) for transparent huge pages. Only a
// hint: memory smaller than a huge page, or a kernel that does not offer them, is left as it
// is, and nothing about the memory's contents changes.
void adviseHugePages(void* data, size_t bytes);

// The same for the storage a vector has reserved, from its first element to its capacity.
template <typename Vector>
void adviseHugePages(Vector& vector) {
    adviseHugePages(vector.data(), vector.capacity() * sizeof(*vector.data()));
}

}  // namespace platform
