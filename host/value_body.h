// The heap side of script values: floats, strings, lists, property lists and objects live in
// reference-counted bodies; integers and symbols are immediate. Only the host's own files see
// these types.
//
// Bodies carry no virtual table: their kind says how to destroy them, and only objects (whose
// real type the loader defines) have virtual functions of their own. That keeps a list body at
// 32 bytes, one block of the body pool (host/body_pool.h) for a short list of integers, such as
// a song's event.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/body_pool.h"
#include "host/value.h"

namespace host {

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
    // Whether the caller's reference is the only one. Acquires the releases of the others, so
    // that what they did with the body comes before what the caller does next.
    bool soleReference() const { return references_.load(std::memory_order_acquire) == 1; }
    moa::ValueKind kind() const { return static_cast<moa::ValueKind>(kind_); }

  private:
    // Deletes without recursion: bodies freed while another is being deleted wait in a queue,
    // so a list nested a million deep does not exhaust the stack.
    static void destroy(HeapBody* body);
    // Deletes one body as the type its kind names.
    static void deleteBody(HeapBody* body);

    std::atomic<int32_t> references_{1};
    const uint8_t kind_;

  protected:
    // Bytes of the body's first word that each kind may use for itself.
    uint8_t own_[3] = {};
};

struct FloatBody final : HeapBody {
    explicit FloatBody(double n) : HeapBody(moa::kKindFloat), number(n) {}
    const double number;
};

struct StringBody final : HeapBody {
    explicit StringBody(std::string t) : HeapBody(moa::kKindString), text(std::move(t)) {}
    // Immutable once a second reference exists (BorrowText hands out its characters); only
    // Value::appendInPlace changes it, for the one value that holds it.
    std::string text;
};

// A linear list. A short list of integers and VOID, such as a song's event, keeps them in the
// body itself as 32-bit numbers, and the body is one block of the pool. Another element, or more
// than kPackedCapacity, moves the elements to an array of values of their own, which the list
// keeps when it shrinks again. Nothing outside the list sees the difference.
class ListBody final : public HeapBody {
  public:
    static constexpr uint32_t kPackedCapacity = 6;

    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept { freePooledBlock(block); }

    ListBody() : HeapBody(moa::kKindList) {}
    explicit ListBody(std::vector<Value>&& elements);  // may throw std::bad_alloc
    ~ListBody();

    uint32_t size() const { return packed() ? own_[kSizeByte] : heap_.size; }
    // The bits of element i (from 0, below size()), without a reference.
    uint64_t bitsAt(size_t i) const;
    // Element i (from 0, below size()), as a new reference.
    Value operator[](size_t i) const;

    // Grows to size elements, padding with VOID; nothing changes when it throws std::bad_alloc.
    void growTo(size_t size) {
        if (size <= this->size()) return;
        if (packed() && size <= kPackedCapacity) {
            own_[kVoidByte] =
                static_cast<uint8_t>(own_[kVoidByte] | ((1u << size) - (1u << own_[kSizeByte])));
            for (size_t i = own_[kSizeByte]; i < size; ++i)
                packed_[i] = 0;
            own_[kSizeByte] = static_cast<uint8_t>(size);
            return;
        }
        growBeyondPacked(size);
    }
    // Stores the value bits at index i (from 0), which must be below size(), adding a reference
    // for the list; the element it replaces is released after the list holds the new one, since
    // that release may free a body that refers back to this list. Nothing changes when it throws
    // std::bad_alloc (a packed list that takes another kind of element needs an array).
    void store(size_t i, uint64_t bits);
    // Appends the value bits with a reference for the list, or the value itself; nothing changes
    // when they throw std::bad_alloc.
    void append(uint64_t bits);
    void append(Value element);
    // Removes element i (below size()) and hands it over.
    Value take(size_t i);

    bool sorted() const { return own_[kSortedByte] != 0; }  // see Value::sorted
    void setSorted(bool sorted) { own_[kSortedByte] = sorted ? 1 : 0; }

  private:
    // Far beyond any list the host is asked for; keeps the counts in 32 bits.
    static constexpr size_t kMaxCapacity = size_t{1} << 30;
    // own_[kSizeByte]: the packed count, or kOnArray; own_[kVoidByte]: which packed elements are
    // VOID, a bit each.
    static constexpr int kSizeByte = 0;
    static constexpr int kVoidByte = 1;
    static constexpr int kSortedByte = 2;
    static constexpr uint8_t kOnArray = 0xFF;

    bool packed() const { return own_[kSizeByte] != kOnArray; }
    // Whether the bits can be held packed: an integer or VOID.
    static bool packable(uint64_t bits) {
        return bits == 0 || (bits & kValueTagMask) == kValueTagInteger;
    }
    void setPacked(size_t i, uint64_t bits) {
        packed_[i] = payloadOfBits(bits);
        const auto mask = static_cast<uint8_t>(1u << i);
        own_[kVoidByte] =
            static_cast<uint8_t>(bits == 0 ? own_[kVoidByte] | mask : own_[kVoidByte] & ~mask);
    }
    void growBeyondPacked(size_t size);
    // Moves the packed elements to an array of at least capacity values; may throw.
    void spill(size_t capacity);
    void reserve(size_t capacity);  // on an array

    struct Array {
        Value* slots;  // capacity elements; those past the size are VOID
        uint32_t size;
        uint32_t capacity;
    };
    union {
        int32_t packed_[kPackedCapacity] = {};
        Array heap_;
    };
};

struct PropListBody final : HeapBody {
    PropListBody() : HeapBody(moa::kKindPropList) {}
    std::vector<std::pair<Value, Value>> entries;
    bool sorted = false;  // see Value::sorted
    // Index of the first entry whose key equals key, or -1. With tooDeep, a comparison that
    // reaches lists deeper than the nesting budget sets it and ends the search.
    int32_t find(const Value& key, bool* tooDeep = nullptr) const;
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
inline uint64_t ListBody::bitsAt(size_t i) const {
    if (!packed()) return ValueAccess::bits(heap_.slots[i]);
    return (own_[kVoidByte] >> i & 1u) != 0 ? 0 : integerBits(packed_[i]);
}

inline Value ListBody::operator[](size_t i) const {
    const uint64_t bits = bitsAt(i);
    addReferenceToBits(bits);
    return ValueAccess::adoptBits(bits);
}

inline void ListBody::store(size_t i, uint64_t bits) {
    if (packed()) {
        if (packable(bits)) {
            setPacked(i, bits);
            return;
        }
        spill(own_[kSizeByte]);
    }
    addReferenceToBits(bits);
    uint64_t& slot = ValueAccess::bitsOf(heap_.slots[i]);
    const uint64_t old = slot;
    slot = bits;
    releaseBits(old);
}

inline void ListBody::append(uint64_t bits) {
    if (packed()) {
        const uint8_t count = own_[kSizeByte];
        if (count < kPackedCapacity && packable(bits)) {
            setPacked(count, bits);
            own_[kSizeByte] = static_cast<uint8_t>(count + 1);
            return;
        }
        spill(size_t{count} * 2);
    }
    if (heap_.size == heap_.capacity) reserve(size_t{heap_.capacity} * 2);
    addReferenceToBits(bits);
    ValueAccess::bitsOf(heap_.slots[heap_.size++]) = bits;  // the slot was VOID
}

// Printing and comparing go this deep into nested lists, so that no nesting can exhaust the
// stack; deeper lists print as "[...]" and compare by identity, or literalWithinDepth and
// equalsWithinDepth say that they lie too deep.
inline constexpr int kMaxValueDepth = 1000;

// Longest list the host makes by padding (ListSetAt, setAt past the end): a guard against a
// stray huge index exhausting memory.
inline constexpr int32_t kMaxPaddedListLength = 1 << 24;

}  // namespace host
