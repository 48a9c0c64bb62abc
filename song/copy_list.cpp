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
    int32_t next;  // the element to copy next, from 1

    const moa::LingoValue* source() const { return borrowed != nullptr ? borrowed : owned.get(); }
};

}  // namespace

// Each source list is copied once and its copy reused wherever the list appears again, so shared
// sublists stay shared in the copy. A list met again inside itself, directly or further down, is
// not reused: the copy would then contain itself, and a cycle of counted references is never
// freed, so a song that kept it would leak it. That occurrence becomes an empty list instead.
// Nesting is walked with a stack of our own: deep lists cannot exhaust the call stack. Two values
// of one list have the same bits (the host's ABI), which identifies a list.
moa::HostResult copyList(SongState& song, moa::LingoValue* destination,
                         const moa::LingoValue* source, int32_t skipIndex) {
    const frame::Lingo lingo(song.base);
    frame::OwnedValue result = lingo.newList();
    std::unordered_map<uint64_t, moa::LingoValue> copies;
    std::unordered_set<uint64_t> open;  // sources whose copy is still being filled
    std::vector<Pending> stack;
    if (lingo.isList(source)) {
        // With an element left out the result is no copy of the source, so an inner occurrence
        // of the source gets a copy of its own.
        if (skipIndex == 0) {
            copies.emplace(source->bits, *result.get());
            open.insert(source->bits);
        }
        stack.push_back(Pending{frame::OwnedValue(), source, *result.get(), skipIndex, 1});
    }
    while (!stack.empty()) {
        Pending& current = stack.back();
        if (current.next > lingo.count(current.source())) {
            open.erase(current.source()->bits);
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
        if (open.count(element.get()->bits) != 0) {
            frame::OwnedValue cut = lingo.newList();
            lingo.append(&current.copy, cut.get());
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
        open.insert(element.get()->bits);
        stack.push_back(Pending{std::move(element), nullptr, held, 0, 1});
    }
    *destination = result.release();
    return moa::kOk;
}

}  // namespace song
