#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/host_values.h"
#include "song/song_operations.h"

namespace song {
namespace {

// One list being copied: its source and its copy, which the copy of the containing list (or the
// result) already holds.
struct Pending {
    frame::OwnedValue owned;          // the source as read from its parent
    const moa::LingoValue* borrowed;  // or the caller's source
    moa::LingoValue copy;
    int32_t skipIndex;
    int32_t next;   // the element to copy next, from 1
    int32_t count;  // the source's, which nothing changes while it is copied

    const moa::LingoValue* source() const { return borrowed != nullptr ? borrowed : owned.get(); }
};

// The path's lists this close to the top are found by looking along the stack (a song's lists
// are four deep); only those further down go into a set.
constexpr size_t kScannedDepth = 16;

// The number of elements a copy of source (less its element skipIndex) would hold at every
// depth, or more than kMostCopiedElements once it is past that. A list is counted once and its
// total reused wherever it comes again, so lists shared many times over are counted in the time
// their own size takes; a list met again inside itself counts as the empty list it becomes (such
// a list's total, which depends on the path, is not reused, and the visits are bounded instead).
// A list with no list in it (a song's event) costs as much to count again as to look up, so only
// lists that hold lists are remembered, and the path is looked along before any set is asked.
int64_t copiedElements(const frame::HostValues& lingo, const moa::LingoValue* source,
                       int32_t skipIndex) {
    struct Visit {
        frame::OwnedValue owned;          // the list as read from its parent
        const moa::LingoValue* borrowed;  // or the caller's source
        int32_t next;
        int32_t count;
        int32_t skip;
        int64_t total;
        bool pathDependent;
        bool holdsLists;

        const moa::LingoValue* list() const { return borrowed != nullptr ? borrowed : owned.get(); }
    };
    std::unordered_map<uint64_t, int64_t> totals;
    std::unordered_set<uint64_t> deeper;  // the path's lists below kScannedDepth
    std::vector<Visit> stack;
    int64_t visits = 0;
    stack.push_back(
        Visit{frame::OwnedValue(), source, 1, lingo.count(source), skipIndex, 0, false, false});
    // With an element left out, an inner occurrence of the source is copied whole, as copyList
    // does: the top counts only when nothing is left out.
    const auto onPath = [&](uint64_t bits) {
        const size_t scanned = std::min(stack.size(), kScannedDepth);
        for (size_t i = 0; i < scanned; ++i)
            if (stack[i].skip == 0 && stack[i].list()->bits == bits) return true;
        return !deeper.empty() && deeper.count(bits) != 0;
    };
    for (;;) {
        Visit& current = stack.back();
        if (current.total > kMostCopiedElements || ++visits > 2 * kMostCopiedElements)
            return kMostCopiedElements + 1;
        if (current.next > current.count) {
            const int64_t total = current.total;
            const bool pathDependent = current.pathDependent;
            const bool remembered = current.holdsLists && current.skip == 0 && !pathDependent;
            const uint64_t bits = current.list()->bits;
            if (stack.size() > kScannedDepth) deeper.erase(bits);
            stack.pop_back();
            if (stack.empty()) return total;
            if (remembered) totals.emplace(bits, total);
            stack.back().total += total;
            stack.back().pathDependent = stack.back().pathDependent || pathDependent;
            continue;
        }
        const int32_t index = current.next++;
        if (index == current.skip) continue;
        ++current.total;
        frame::OwnedValue element = lingo.at(current.list(), index);
        if (!lingo.isList(element.get())) continue;
        current.holdsLists = true;
        const uint64_t bits = element.get()->bits;
        if (onPath(bits)) {
            current.pathDependent = true;  // cut to an empty list here
            continue;
        }
        if (!totals.empty()) {
            if (auto known = totals.find(bits); known != totals.end()) {
                current.total += known->second;
                continue;
            }
        }
        const int32_t count = lingo.count(element.get());
        if (count == 0) continue;
        if (stack.size() >= kScannedDepth) deeper.insert(bits);
        stack.push_back(Visit{std::move(element), nullptr, 1, count, 0, 0, false, false});
    }
}

}  // namespace

// Every occurrence of a linear list gets a copy of its own, so a list given twice becomes two
// lists that later edits change one at a time: a linear list is never shared between the copy and
// its source, nor twice within the copy. A list met again inside itself, directly or further down
// (on the current path), is not copied again: the copy would never end, and a cycle of counted
// references is never freed. That occurrence becomes an empty list instead.
// Lists shared many times over can describe far more elements than they hold (a list of two
// references to a list of two references, and so on): a copy that would hold more than
// kMostCopiedElements elements in all fails with kErrNoMemory, as does any list the host cannot
// make or grow, and *destination is then VOID. Nesting is walked with a stack of our own: deep
// lists cannot exhaust the call stack. Two values of one list have the same bits (the host's ABI),
// which identifies a list.
moa::HostResult copyList(SongState& song, moa::LingoValue* destination,
                         const moa::LingoValue* source, int32_t skipIndex) {
    *destination = moa::LingoValue{0};
    const frame::HostValues lingo(song.base);
    frame::OwnedValue result = lingo.newList();
    if (!lingo.isList(result.get())) return moa::kErrNoMemory;
    std::unordered_set<uint64_t> deeper;  // the path's lists below kScannedDepth
    std::vector<Pending> stack;
    // The sources on the current path, still being filled. With an element left out the result
    // is no copy of the source, so an inner occurrence of the source gets a copy of its own (and
    // inside that one, the cut): the top counts only when nothing is left out.
    const auto onPath = [&](uint64_t bits) {
        const size_t scanned = std::min(stack.size(), kScannedDepth);
        for (size_t i = 0; i < scanned; ++i)
            if (stack[i].skipIndex == 0 && stack[i].source()->bits == bits) return true;
        return !deeper.empty() && deeper.count(bits) != 0;
    };
    // Counted first, so that a copy too large fails at once, before anything is made.
    if (lingo.isList(source) && copiedElements(lingo, source, skipIndex) > kMostCopiedElements)
        return moa::kErrNoMemory;
    int64_t appended = 0;
    if (lingo.isList(source))
        stack.push_back(
            Pending{frame::OwnedValue(), source, *result.get(), skipIndex, 1, lingo.count(source)});
    while (!stack.empty()) {
        Pending& current = stack.back();
        if (current.next > current.count) {
            if (stack.size() > kScannedDepth) deeper.erase(current.source()->bits);
            stack.pop_back();
            continue;
        }
        const int32_t index = current.next++;
        if (index == current.skipIndex) continue;
        if (++appended > kMostCopiedElements) return moa::kErrNoMemory;
        frame::OwnedValue element = lingo.at(current.source(), index);
        if (!lingo.isList(element.get())) {
            // Everything else, property lists included, is shared with the source.
            if (lingo.append(&current.copy, element.get()) != moa::kOk) return moa::kErrNoMemory;
            continue;
        }
        const uint64_t bits = element.get()->bits;
        const bool cut = onPath(bits);
        frame::OwnedValue copy = lingo.newList();
        if (!lingo.isList(copy.get()) || lingo.append(&current.copy, copy.get()) != moa::kOk)
            return moa::kErrNoMemory;
        if (cut) continue;
        const moa::LingoValue held = *copy.get();  // the containing copy keeps it alive
        if (stack.size() >= kScannedDepth) deeper.insert(bits);
        const int32_t count = lingo.count(element.get());
        stack.push_back(Pending{std::move(element), nullptr, held, 0, 1, count});
    }
    *destination = result.release();
    return moa::kOk;
}

}  // namespace song
