// The heap side of script values: floats, strings, lists, property lists and objects live in
// reference-counted bodies; integers and symbols are immediate. Only the host's own files see
// these types.
//
// Bodies carry no virtual table: their kind says how to destroy them, and only objects (whose
// real type the loader defines) have virtual functions of their own. That keeps a list body at
// 56 bytes, one allocation for a list of up to five elements, such as a song's event.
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
    ~HeapBody();
    HeapBody(const HeapBody&) = delete;
    HeapBody& operator=(const HeapBody&) = delete;

    // Relaxed: a new reference is always made from one the caller already holds, so nothing
    // needs ordering against it.
    void addReference() { references_.fetch_add(1, std::memory_order_relaxed); }
    // Frees the body when the last reference goes. The decrement releases this thread's writes
    // to the body and acquires the others' before it is destroyed.
    void release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
    }
    int32_t references() const { return references_.load(std::memory_order_relaxed); }
    moa::ValueKind kind() const { return kind_; }

  private:
    // Deletes without recursion: bodies freed while another is being deleted wait in a queue,
    // so a list nested a million deep does not exhaust the stack.
    static void destroy(HeapBody* body);
    // Deletes one body as the type its kind names.
    static void deleteBody(HeapBody* body);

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

// A linear list. Up to kInlineCapacity elements live in the body itself; a longer list moves
// them to an array of its own and keeps that array when it shrinks again.
class ListBody final : public HeapBody {
  public:
    static constexpr uint32_t kInlineCapacity = 5;

    ListBody() : HeapBody(moa::kKindList) {}
    explicit ListBody(std::vector<Value>&& elements);  // may throw std::bad_alloc
    ~ListBody();

    uint32_t size() const { return size_; }
    Value* data() { return onHeap() ? storage_.heap : storage_.inline_; }
    const Value* data() const { return onHeap() ? storage_.heap : storage_.inline_; }
    Value& operator[](size_t i) { return data()[i]; }
    const Value& operator[](size_t i) const { return data()[i]; }

    // Grows to size elements, padding with VOID; nothing changes when it throws std::bad_alloc.
    void growTo(size_t size);
    // Stores the value bits at index i (from 0), which must be below size(), adding a reference
    // for the list; the element it replaces is released after the list holds the new one, since
    // that release may free a body that refers back to this list.
    void store(size_t i, uint64_t bits);
    // Appends the value bits with a reference for the list, or the value itself; nothing changes
    // when they throw std::bad_alloc.
    void append(uint64_t bits);
    void append(Value element);
    // Removes element i (below size()) and hands it over.
    Value take(size_t i);

    bool sorted() const { return sorted_ != 0; }  // see Value::sorted
    void setSorted(bool sorted) { sorted_ = sorted ? 1 : 0; }

  private:
    // Far beyond any list the host is asked for; keeps the counts in 32 bits.
    static constexpr size_t kMaxCapacity = size_t{1} << 30;

    bool onHeap() const { return capacity_ > kInlineCapacity; }
    void reserve(size_t capacity);

    uint32_t size_ = 0;
    // The capacity stays below kMaxCapacity, so a bit of its word holds the sorted mark and
    // the body still fits one small block.
    uint32_t capacity_ : 31 = kInlineCapacity;
    uint32_t sorted_ : 1 = 0;
    union Storage {
        Storage() : inline_{} {}
        ~Storage() {}
        Value inline_[kInlineCapacity];
        Value* heap;  // capacity_ elements, when capacity_ > kInlineCapacity
    } storage_;
};

struct PropListBody final : HeapBody {
    PropListBody() : HeapBody(moa::kKindPropList) {}
    std::vector<std::pair<Value, Value>> entries;
    bool sorted = false;  // see Value::sorted
    // Index of the first entry whose key equals key, or -1.
    int32_t find(const Value& key) const;
};

// A child object of an Xtra (host/xtra.h derives the real one).
class Xtra;

class ObjectBody : public HeapBody {
  public:
    ObjectBody() : HeapBody(moa::kKindObject) {}
    virtual ~ObjectBody() = default;
    virtual std::string literal() const = 0;  // "<object NAME>"
    virtual Xtra& owner() const = 0;          // the Xtra whose "new" made the object
};

// The body behind a heap value, or null for VOID, integers and symbols.
struct ValueAccess {
    static uint64_t bits(const Value& value) { return value.bits_; }
    static uint64_t& bitsOf(Value& value) { return value.bits_; }
    static HeapBody* body(const Value& value) { return bodyOfBits(value.bits_); }
    static HeapBody* bodyOfBits(uint64_t b) {
        return b != 0 && (b & 7) == 0 ? reinterpret_cast<HeapBody*>(static_cast<uintptr_t>(b))
                                      : nullptr;
    }
    // The value of the bits, taking over the reference they stand for.
    static Value adoptBits(uint64_t b) { return Value(b); }
    // The bits of the value with its reference, leaving the value VOID.
    static uint64_t takeBits(Value&& value) { return std::exchange(value.bits_, 0); }
};

// The ABI bits of a value, read without taking a reference.
inline constexpr uint64_t kValueTagMask = 7;
inline constexpr uint64_t kValueTagInteger = 1;
inline constexpr uint64_t kValueTagSymbol = 2;

inline uint64_t integerBits(int32_t number) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32) | kValueTagInteger;
}
inline int32_t payloadOfBits(uint64_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
}
// The kind of the value the bits stand for (VOID for bits the host never makes).
inline moa::ValueKind kindOfBits(uint64_t bits) {
    if (bits == 0) return moa::kKindVoid;
    switch (bits & kValueTagMask) {
        case kValueTagInteger:
            return moa::kKindInteger;
        case kValueTagSymbol:
            return moa::kKindSymbol;
        case 0:
            return ValueAccess::bodyOfBits(bits)->kind();
        default:
            return moa::kKindVoid;
    }
}
// Adds a reference for a heap value; immediates have none.
inline void addReferenceToBits(uint64_t bits) {
    if (HeapBody* body = ValueAccess::bodyOfBits(bits)) body->addReference();
}
inline void releaseBits(uint64_t bits) {
    if (HeapBody* body = ValueAccess::bodyOfBits(bits)) body->release();
}

// The services' hot paths, inline so that a store is a few instructions.
inline void ListBody::store(size_t i, uint64_t bits) {
    addReferenceToBits(bits);
    uint64_t& slot = ValueAccess::bitsOf(data()[i]);
    const uint64_t old = slot;
    slot = bits;
    releaseBits(old);
}

inline void ListBody::append(uint64_t bits) {
    if (size_ == capacity_) reserve(size_t{capacity_} * 2);
    addReferenceToBits(bits);
    ValueAccess::bitsOf(data()[size_++]) = bits;  // the slot was VOID
}

// Printing and comparing go this deep into nested lists; deeper lists print as "[...]" and
// compare by identity, so that no nesting can exhaust the stack.
inline constexpr int kMaxValueDepth = 1000;

// Longest list the host makes by padding (ListSetAt, setAt past the end): a guard against a
// stray huge index exhausting memory.
inline constexpr int32_t kMaxPaddedListLength = 1 << 24;

}  // namespace host
