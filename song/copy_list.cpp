#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/lingo.h"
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

constexpr int64_t kSharedCopyBudget = int64_t{1} << 20;
// The path's lists this close to the top are found by looking along the stack (a song's lists
// are four deep); only those further down go into a set.
constexpr size_t kScannedDepth = 16;

}  // namespace

// Every occurrence of a linear list gets a copy of its own, so a list given twice becomes two
// lists that later edits change one at a time. A list met again inside itself, directly or further
// down (on the current path), is not copied again: the copy would never end, and a cycle of counted
// references is never freed. That occurrence becomes an empty list instead.
// Lists shared many times over can describe far more elements than they hold (a list of two
// references to a list of two references, and so on). Once a copy has appended
// kSharedCopyBudget elements, a list met again reuses the copy made at its first occurrence past
// the budget instead of being copied once more, which bounds the work by the budget and twice the
// size of the source itself (a list is copied at most once before the budget and once after).
// Nesting is walked with a stack of our own: deep lists cannot exhaust the call stack. Two values
// of one list have the same bits (the host's ABI), which identifies a list.
moa::HostResult copyList(SongState& song, moa::LingoValue* destination,
                         const moa::LingoValue* source, int32_t skipIndex) {
    const frame::Lingo lingo(song.base);
    frame::OwnedValue result = lingo.newList();
    std::unordered_map<uint64_t, moa::LingoValue> firstCopies;  // past the budget only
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
        frame::OwnedValue element = lingo.at(current.source(), index);
        ++appended;
        if (!lingo.isList(element.get())) {
            // Everything else, property lists included, is shared with the source.
            lingo.append(&current.copy, element.get());
            continue;
        }
        const uint64_t bits = element.get()->bits;
        if (onPath(bits)) {
            frame::OwnedValue cut = lingo.newList();
            lingo.append(&current.copy, cut.get());
            continue;
        }
        const bool pastBudget = appended > kSharedCopyBudget;
        if (pastBudget) {
            auto known = firstCopies.find(bits);
            if (known != firstCopies.end()) {
                lingo.append(&current.copy, &known->second);
                continue;
            }
        }
        frame::OwnedValue copy = lingo.newList();
        lingo.append(&current.copy, copy.get());
        const moa::LingoValue held = *copy.get();  // the containing copy keeps it alive
        if (pastBudget) firstCopies.emplace(bits, held);
        if (stack.size() >= kScannedDepth) deeper.insert(bits);
        const int32_t count = lingo.count(element.get());
        stack.push_back(Pending{std::move(element), nullptr, held, 0, 1, count});
    }
    *destination = result.release();
    return moa::kOk;
}

}  // namespace song
