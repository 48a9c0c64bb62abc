#include <unordered_map>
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
    int32_t next;  // the element to copy next, from 1

    const moa::LingoValue* source() const { return borrowed != nullptr ? borrowed : owned.get(); }
};

}  // namespace

// Each source list is copied once and its copy reused wherever the list appears again, so a list
// that contains itself, directly or further down, gives a copy of the same shape instead of an
// endless descent. Nesting is walked with a stack of our own: deep lists cannot exhaust the call
// stack. Two values of one list have the same bits (the host's ABI), which identifies a list.
moa::HostResult copyList(SongState& song, moa::LingoValue* destination,
                         const moa::LingoValue* source, int32_t skipIndex) {
    const frame::Lingo lingo(song.base);
    frame::OwnedValue result = lingo.newList();
    std::unordered_map<uint64_t, moa::LingoValue> copies;
    std::vector<Pending> stack;
    if (lingo.isList(source)) {
        // With an element left out the result is no copy of the source, so an inner occurrence
        // of the source gets a full copy of its own.
        if (skipIndex == 0) copies.emplace(source->bits, *result.get());
        stack.push_back(Pending{frame::OwnedValue(), source, *result.get(), skipIndex, 1});
    }
    while (!stack.empty()) {
        Pending& current = stack.back();
        if (current.next > lingo.count(current.source())) {
            stack.pop_back();
            continue;
        }
        const int32_t index = current.next++;
        if (index == current.skipIndex) continue;
        frame::OwnedValue element = lingo.at(current.source(), index);
        if (!lingo.isList(element.get())) {
            // Everything else, property lists included, is shared with the source.
            lingo.append(&current.copy, element.get());
            continue;
        }
        auto known = copies.find(element.get()->bits);
        if (known != copies.end()) {
            lingo.append(&current.copy, &known->second);
            continue;
        }
        frame::OwnedValue copy = lingo.newList();
        lingo.append(&current.copy, copy.get());
        const moa::LingoValue held = *copy.get();  // the containing copy keeps it alive
        copies.emplace(element.get()->bits, held);
        stack.push_back(Pending{std::move(element), nullptr, held, 0, 1});
    }
    *destination = result.release();
    return moa::kOk;
}

}  // namespace song
