// Script values. The 8 bytes of a value (also its ABI form) are:
//   0                      VOID
//   (n << 32) | 1          integer n (32 bits)
//   (s << 32) | 2          symbol number s
//   pointer (low 3 bits 0) a HeapBody: float, string, linear list, property list or object
// Heap bodies are reference counted; a Value is one reference. Reference counting cannot free a
// list that contains itself: such a cycle keeps itself alive until a list of the cycle has the
// offending element replaced. Printing and comparing track the lists they are inside, so a
// cycle never makes them loop.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "host/value.h"
#include "host/value_body.h"

namespace host {
namespace {

std::atomic<int64_t> liveBodies{0};

HeapBody* bodyOf(uint64_t bits) {
    return ValueAccess::bodyOfBits(bits);
}
uint64_t bitsOf(const HeapBody* body) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(body));
}
uint64_t immediate(int32_t payload, uint64_t tag) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(payload)) << 32) | tag;
}
int32_t payloadOf(uint64_t bits) {
    return payloadOfBits(bits);
}

ListBody* listOf(uint64_t bits) {
    HeapBody* body = bodyOf(bits);
    return body != nullptr && body->kind() == moa::kKindList ? static_cast<ListBody*>(body)
                                                             : nullptr;
}
PropListBody* propListOf(uint64_t bits) {
    HeapBody* body = bodyOf(bits);
    return body != nullptr && body->kind() == moa::kKindPropList ? static_cast<PropListBody*>(body)
                                                                 : nullptr;
}

int32_t saturatedTruncation(double number) {
    if (std::isnan(number)) return 0;
    if (number >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (number <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(number);
}

// The pairs of lists being compared, outermost first, and whether a pair lay too deep.
struct PairStack {
    std::vector<std::pair<const HeapBody*, const HeapBody*>> pairs;
    bool tooDeep = false;
};

bool equalValues(const Value& a, const Value& b, PairStack& inside);

bool equalBodies(const HeapBody* a, const HeapBody* b, PairStack& inside) {
    if (a == b) return true;
    if (inside.pairs.size() >= static_cast<size_t>(kMaxValueDepth)) {
        inside.tooDeep = true;
        return false;
    }
    // A pair already being compared further up: equal so far, and only identity can tell more.
    for (const auto& pair : inside.pairs)
        if (pair.first == a && pair.second == b) return true;
    inside.pairs.emplace_back(a, b);
    bool same = true;
    if (a->kind() == moa::kKindList) {
        const auto& x = *static_cast<const ListBody*>(a);
        const auto& y = *static_cast<const ListBody*>(b);
        same = x.size() == y.size();
        for (size_t i = 0; same && i < x.size(); ++i)
            same = equalValues(x[i], y[i], inside);
    } else {
        const auto& x = static_cast<const PropListBody*>(a)->entries;
        const auto& y = static_cast<const PropListBody*>(b)->entries;
        same = x.size() == y.size();
        for (size_t i = 0; same && i < x.size(); ++i)
            same = equalValues(x[i].first, y[i].first, inside) &&
                   equalValues(x[i].second, y[i].second, inside);
    }
    inside.pairs.pop_back();
    return same;
}

bool equalValues(const Value& a, const Value& b, PairStack& inside) {
    moa::ValueKind ka = a.kind();
    moa::ValueKind kb = b.kind();
    bool numberA = ka == moa::kKindInteger || ka == moa::kKindFloat;
    bool numberB = kb == moa::kKindInteger || kb == moa::kKindFloat;
    if (numberA && numberB) {
        if (ka == moa::kKindInteger && kb == moa::kKindInteger) return a.asInt() == b.asInt();
        return a.asDouble() == b.asDouble();
    }
    if (ka != kb) return false;
    switch (ka) {
        case moa::kKindVoid:
            return true;
        case moa::kKindSymbol:
        case moa::kKindObject:
            return a.sameAs(b);
        case moa::kKindString:
            return a.asString() == b.asString();
        case moa::kKindList:
        case moa::kKindPropList: {
            return equalBodies(ValueAccess::body(a), ValueAccess::body(b), inside);
        }
        default:
            return false;
    }
}

}  // namespace

void HeapBody::deleteBody(HeapBody* body) {
    switch (body->kind()) {
        case moa::kKindFloat:
            delete static_cast<FloatBody*>(body);
            break;
        case moa::kKindString:
            delete static_cast<StringBody*>(body);
            break;
        case moa::kKindList:
            delete static_cast<ListBody*>(body);
            break;
        case moa::kKindPropList:
            delete static_cast<PropListBody*>(body);
            break;
        case moa::kKindObject:
            delete static_cast<ObjectBody*>(body);
            break;
        default:
            break;  // no body of another kind is ever made
    }
}

namespace {

// The bodies waiting to be deleted on this thread, while one is being deleted. Most deletions
// free a few bodies at most, so the first ones wait in place and only a deep or long structure
// takes a heap array.
class PendingBodies {
  public:
    // false when there is no memory to keep it waiting: the caller then deletes it at once.
    bool push(HeapBody* body) noexcept {
        if (count_ < kInPlace) {
            inPlace_[count_++] = body;
            return true;
        }
        try {
            more_.push_back(body);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    HeapBody* pop() {
        if (!more_.empty()) {
            HeapBody* body = more_.back();
            more_.pop_back();
            return body;
        }
        return count_ == 0 ? nullptr : inPlace_[--count_];
    }

  private:
    static constexpr size_t kInPlace = 16;
    HeapBody* inPlace_[kInPlace];
    size_t count_ = 0;
    std::vector<HeapBody*> more_;
};

}  // namespace

void HeapBody::destroy(HeapBody* body) {
    thread_local PendingBodies* pending = nullptr;
    if (pending != nullptr) {
        // Out of memory, the body is deleted here, inside the one being deleted: deeper on the
        // stack, but nothing is lost and nothing throws out of a destructor.
        if (!pending->push(body)) deleteBody(body);
        return;
    }
    PendingBodies queue;
    pending = &queue;
    for (HeapBody* next = body; next != nullptr; next = queue.pop())
        deleteBody(next);  // the bodies it held that die with it join the queue
    pending = nullptr;
}

HeapBody::HeapBody(moa::ValueKind kind) : kind_(static_cast<uint8_t>(kind)) {
    liveBodies.fetch_add(1, std::memory_order_relaxed);
}
HeapBody::~HeapBody() {
    liveBodies.fetch_sub(1, std::memory_order_relaxed);
}

// A song's events are nearly all its memory: one of them is one block of the body pool.
static_assert(sizeof(ListBody) == kPooledBlockSize,
              "an event list no longer fits one pooled block");

void* ListBody::operator new(size_t size) {
    if (size != kPooledBlockSize) throw std::bad_alloc();  // no type derives from ListBody
    return allocatePooledBlock();
}

ListBody::ListBody(std::vector<Value>&& elements) : HeapBody(moa::kKindList) {
    const bool packs = elements.size() <= kPackedCapacity &&
                       std::all_of(elements.begin(), elements.end(),
                                   [](const Value& v) { return packable(ValueAccess::bits(v)); });
    if (packs) {
        for (size_t i = 0; i < elements.size(); ++i)
            setPacked(i, ValueAccess::bits(elements[i]));  // integers and VOID hold no reference
        own_[kSizeByte] = static_cast<uint8_t>(elements.size());
        return;
    }
    spill(elements.size());  // before anything is moved: may throw
    for (size_t i = 0; i < elements.size(); ++i)
        heap_.slots[i] = std::move(elements[i]);
    heap_.size = static_cast<uint32_t>(elements.size());
}

// Every slot of the array holds a Value; those past the size are VOID.
ListBody::~ListBody() {
    if (!packed()) delete[] heap_.slots;
}

void ListBody::spill(size_t capacity) {
    capacity = std::max<size_t>({capacity, own_[kSizeByte], 4});
    if (capacity > kMaxCapacity) throw std::bad_alloc();
    auto* slots = new Value[capacity];
    const uint8_t count = own_[kSizeByte];
    for (uint8_t i = 0; i < count; ++i)
        ValueAccess::bitsOf(slots[i]) = bitsAt(i);
    own_[kVoidByte] = 0;
    own_[kSizeByte] = kOnArray;
    heap_.slots = slots;
    heap_.size = count;
    heap_.capacity = static_cast<uint32_t>(capacity);
}

void ListBody::reserve(size_t capacity) {
    if (capacity <= heap_.capacity) return;
    if (capacity > kMaxCapacity) throw std::bad_alloc();
    auto* grown = new Value[capacity];
    for (uint32_t i = 0; i < heap_.size; ++i)
        grown[i] = std::move(heap_.slots[i]);
    delete[] heap_.slots;  // its slots are all VOID now
    heap_.slots = grown;
    heap_.capacity = static_cast<uint32_t>(capacity);
}

void ListBody::growBeyondPacked(size_t size) {
    if (packed()) spill(size);
    // Doubling keeps appending O(1) amortised; a list padded far out gets what it asked for.
    if (size > heap_.capacity) reserve(std::max<size_t>(size, size_t{heap_.capacity} * 2));
    heap_.size = static_cast<uint32_t>(size);
}

void ListBody::append(Value element) {
    if (packed() && own_[kSizeByte] < kPackedCapacity && packable(ValueAccess::bits(element))) {
        append(ValueAccess::bits(element));  // integers and VOID hold no reference
        return;
    }
    if (packed()) spill(size_t{own_[kSizeByte]} * 2);
    if (heap_.size == heap_.capacity) reserve(size_t{heap_.capacity} * 2);
    heap_.slots[heap_.size++] = std::move(element);
}

Value ListBody::take(size_t i) {
    if (packed()) {
        Value removed = ValueAccess::adoptBits(bitsAt(i));
        const uint8_t count = own_[kSizeByte];
        for (size_t next = i + 1; next < count; ++next)
            setPacked(next - 1, bitsAt(next));
        own_[kSizeByte] = static_cast<uint8_t>(count - 1);
        return removed;
    }
    Value* slots = heap_.slots;
    Value removed = std::move(slots[i]);
    for (size_t next = i + 1; next < heap_.size; ++next)
        slots[next - 1] = std::move(slots[next]);
    --heap_.size;
    return removed;
}

int32_t PropListBody::find(const Value& key, bool* tooDeep) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (tooDeep == nullptr) {
            if (entries[i].first.equals(key)) return static_cast<int32_t>(i);
            continue;
        }
        const std::optional<bool> same = entries[i].first.equalsWithinDepth(key);
        if (!same) {
            *tooDeep = true;
            return -1;
        }
        if (*same) return static_cast<int32_t>(i);
    }
    return -1;
}

int64_t Value::liveHeapValues() {
    return liveBodies.load(std::memory_order_relaxed);
}

Value::Value() = default;
Value::Value(const Value& other) : bits_(other.bits_) {
    if (HeapBody* body = bodyOf(bits_)) body->addReference();
}
Value::Value(Value&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
Value& Value::operator=(const Value& other) {
    Value copy(other);
    std::swap(bits_, copy.bits_);
    return *this;
}
Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        Value old(std::move(*this));
        bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
}
Value::~Value() {
    if (HeapBody* body = bodyOf(bits_)) body->release();
}

Value Value::integer(int32_t number) {
    return Value(immediate(number, kValueTagInteger));
}
Value Value::floating(double number) {
    return Value(bitsOf(new FloatBody(number)));
}
Value Value::string(std::string_view text) {
    return Value(bitsOf(new StringBody(std::string(text))));
}
Value Value::symbol(std::string_view name) {
    return Value(immediate(internSymbol(name), kValueTagSymbol));
}
Value Value::list(std::vector<Value> elements) {
    return Value(bitsOf(elements.empty() ? new ListBody : new ListBody(std::move(elements))));
}
Value Value::propList(std::vector<std::pair<Value, Value>> entries) {
    auto* body = new PropListBody;
    body->entries = std::move(entries);
    return Value(bitsOf(body));
}
Value Value::object(ObjectBody* body) {
    if (body == nullptr) return Value();
    body->addReference();
    return Value(bitsOf(body));
}

moa::ValueKind Value::kind() const {
    if (bits_ == 0) return moa::kKindVoid;
    switch (bits_ & kValueTagMask) {
        case kValueTagInteger:
            return moa::kKindInteger;
        case kValueTagSymbol:
            return moa::kKindSymbol;
        case 0:
            return bodyOf(bits_)->kind();
        default:
            return moa::kKindVoid;  // no value the host makes
    }
}

int32_t Value::asInt() const {
    switch (kind()) {
        case moa::kKindInteger:
            return payloadOf(bits_);
        case moa::kKindFloat:
            return saturatedTruncation(asDouble());
        default:
            return 0;
    }
}

double Value::asDouble() const {
    switch (kind()) {
        case moa::kKindInteger:
            return payloadOf(bits_);
        case moa::kKindFloat:
            return static_cast<const FloatBody*>(bodyOf(bits_))->number;
        default:
            return 0.0;
    }
}

std::string Value::asString() const {
    switch (kind()) {
        case moa::kKindString:
            return static_cast<const StringBody*>(bodyOf(bits_))->text;
        case moa::kKindSymbol:
            return symbolName(payloadOf(bits_));
        default:
            return std::string();
    }
}

size_t Value::textLength() const {
    return kind() == moa::kKindString ? static_cast<const StringBody*>(bodyOf(bits_))->text.size()
                                      : 0;
}

bool Value::appendInPlace(std::string_view text) {
    HeapBody* body = bodyOf(bits_);
    if (body == nullptr || body->kind() != moa::kKindString || !body->soleReference()) return false;
    static_cast<StringBody*>(body)->text.append(text);
    return true;
}

ObjectBody* Value::asObject() const {
    return kind() == moa::kKindObject ? static_cast<ObjectBody*>(bodyOf(bits_)) : nullptr;
}

int32_t Value::count() const {
    if (const ListBody* list = listOf(bits_)) return static_cast<int32_t>(list->size());
    if (const PropListBody* props = propListOf(bits_))
        return static_cast<int32_t>(props->entries.size());
    return 0;
}

Value Value::at(int32_t index) const {
    if (index < 1 || index > count()) return Value();
    auto i = static_cast<size_t>(index - 1);
    if (const ListBody* list = listOf(bits_)) return (*list)[i];
    return propListOf(bits_)->entries[i].second;
}

void Value::setAt(int32_t index, Value element) {
    if (index < 1) return;
    auto i = static_cast<size_t>(index - 1);
    if (ListBody* list = listOf(bits_)) {
        if (i >= list->size()) {
            if (index > kMaxPaddedListLength) return;
            list->growTo(i + 1);
        }
        list->store(i, ValueAccess::bits(element));
    } else if (PropListBody* props = propListOf(bits_)) {
        if (i < props->entries.size()) props->entries[i].second = std::move(element);
    }
}

void Value::append(Value element) {
    if (ListBody* list = listOf(bits_)) list->append(std::move(element));
}

bool Value::sorted() const {
    if (const ListBody* list = listOf(bits_)) return list->sorted();
    if (const PropListBody* props = propListOf(bits_)) return props->sorted;
    return false;
}

void Value::setSorted(bool sorted) {
    if (ListBody* list = listOf(bits_)) list->setSorted(sorted);
    if (PropListBody* props = propListOf(bits_)) props->sorted = sorted;
}

bool Value::deleteAt(int32_t index) {
    if (index < 1 || index > count()) return false;
    auto i = static_cast<long>(index - 1);
    // The removed element is released after the list is consistent again: its release may free
    // a body that refers back to this list.
    Value removed;
    if (ListBody* list = listOf(bits_)) {
        removed = list->take(static_cast<size_t>(i));
    } else if (PropListBody* props = propListOf(bits_)) {
        removed = std::move(props->entries[static_cast<size_t>(i)].second);
        props->entries.erase(props->entries.begin() + i);
    }
    return true;
}

Value Value::getProp(const Value& key) const {
    const PropListBody* props = propListOf(bits_);
    if (props == nullptr) return Value();
    int32_t i = props->find(key);
    return i < 0 ? Value() : props->entries[static_cast<size_t>(i)].second;
}

void Value::setProp(const Value& key, Value element) {
    PropListBody* props = propListOf(bits_);
    if (props == nullptr) return;
    int32_t i = props->find(key);
    if (i < 0)
        props->entries.emplace_back(key, std::move(element));
    else
        props->entries[static_cast<size_t>(i)].second = std::move(element);
}

void Value::addProp(const Value& key, Value element) {
    if (PropListBody* props = propListOf(bits_))
        props->entries.emplace_back(key, std::move(element));
}

int32_t Value::findProp(const Value& key) const {
    const PropListBody* props = propListOf(bits_);
    return props == nullptr ? 0 : props->find(key) + 1;
}

std::optional<int32_t> Value::findPropWithinDepth(const Value& key) const {
    const PropListBody* props = propListOf(bits_);
    if (props == nullptr) return 0;
    bool tooDeep = false;
    const int32_t i = props->find(key, &tooDeep);
    if (tooDeep) return std::nullopt;
    return i + 1;
}

Value Value::propertyAt(int32_t index) const {
    const PropListBody* props = propListOf(bits_);
    if (props == nullptr || index < 1 || index > count()) return Value();
    return props->entries[static_cast<size_t>(index - 1)].first;
}

bool Value::sameAs(const Value& other) const {
    if (bits_ == other.bits_) return true;
    // Floats and strings have no identity of their own: equal contents are the same value.
    moa::ValueKind k = kind();
    if (k != other.kind()) return false;
    if (k == moa::kKindFloat) return asDouble() == other.asDouble();
    if (k == moa::kKindString) return asString() == other.asString();
    return false;
}

bool Value::equals(const Value& other) const {
    PairStack inside;
    return equalValues(*this, other, inside);
}

std::optional<bool> Value::equalsWithinDepth(const Value& other) const {
    PairStack inside;
    const bool same = equalValues(*this, other, inside);
    if (inside.tooDeep) return std::nullopt;
    return same;
}

moa::LingoValue Value::toAbi() const {
    if (HeapBody* body = bodyOf(bits_)) body->addReference();
    return moa::LingoValue{bits_};
}

Value Value::adopt(moa::LingoValue value) {
    return Value(value.bits);
}

Value Value::borrow(const moa::LingoValue& value) {
    if (HeapBody* body = bodyOf(value.bits)) body->addReference();
    return Value(value.bits);
}

}  // namespace host
