// The references that interface objects hold on their instance record.
//
// The host header has no room for a count, and the registration class's record is the header
// alone, so the frame keeps the counts beside the records, keyed by the record's address. An
// interface object with count n holds n + 1 references on its instance; the instance's entry goes
// when the last of them is released. The host frees the record itself once it has released every
// interface object it got for it, so the count is the frame's bookkeeping of that rule.
#pragma once

#include <cstdint>

namespace frame {

// false when the entry cannot be made (no memory); nothing is added then.
bool addInstanceReferences(const void* instance, int32_t count);
void releaseInstanceReference(const void* instance);
// 0 for an instance that no interface object references.
int32_t instanceReferenceCount(const void* instance);

}  // namespace frame
