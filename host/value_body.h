// The heap side of script values: floats, strings, lists, property lists and objects live in
// reference-counted bodies; integers and symbols are immediate. Only the host's own files see
// these types.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/value.h"

namespace host {

class HeapBody {
  public:
    explicit HeapBody(moa::ValueKind kind);
    virtual ~HeapBody();
    HeapBody(const HeapBody&) = delete;
    HeapBody& operator=(const HeapBody&) = delete;

    void addReference() { references_.fetch_add(1, std::memory_order_relaxed); }
    // Frees the body when the last reference goes.
    void release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
    }
    int32_t references() const { return references_.load(std::memory_order_relaxed); }
    moa::ValueKind kind() const { return kind_; }

  private:
    // Deletes without recursion: bodies freed while another is being deleted wait in a queue,
    // so a list nested a million deep does not exhaust the stack.
    static void destroy(HeapBody* body);

    std::atomic<int32_t> references_{1};
    const moa::ValueKind kind_;
};

struct FloatBody final : HeapBody {
    explicit FloatBody(double n) : HeapBody(moa::kKindFloat), number(n) {}
    const double number;
};

struct StringBody final : HeapBody {
    explicit StringBody(std::string t) : HeapBody(moa::kKindString), text(std::move(t)) {}
    const std::string text;  // immutable: BorrowText hands out its characters
};

struct ListBody final : HeapBody {
    ListBody() : HeapBody(moa::kKindList) {}
    std::vector<Value> elements;
};

struct PropListBody final : HeapBody {
    PropListBody() : HeapBody(moa::kKindPropList) {}
    std::vector<std::pair<Value, Value>> entries;
    // Index of the first entry whose key equals key, or -1.
    int32_t find(const Value& key) const;
};

// A child object of an Xtra (host/xtra.h derives the real one).
class ObjectBody : public HeapBody {
  public:
    ObjectBody() : HeapBody(moa::kKindObject) {}
    virtual std::string literal() const = 0;  // "<object NAME>"
};

// The body behind a heap value, or null for VOID, integers and symbols.
struct ValueAccess {
    static uint64_t bits(const Value& value) { return value.bits_; }
    static HeapBody* body(const Value& value) {
        uint64_t b = value.bits_;
        return b != 0 && (b & 7) == 0 ? reinterpret_cast<HeapBody*>(static_cast<uintptr_t>(b))
                                      : nullptr;
    }
};

// Printing and comparing go this deep into nested lists; deeper lists print as "[...]" and
// compare by identity, so that no nesting can exhaust the stack.
inline constexpr int kMaxValueDepth = 1000;

// Longest list the host makes by padding (ListSetAt, setAt past the end): a guard against a
// stray huge index exhausting memory.
inline constexpr int32_t kMaxPaddedListLength = 1 << 24;

}  // namespace host
