// Convenience over the host's value and list services for method handlers.
//
// Every value read from a list or made here is an OwnedValue, released when it goes out of scope,
// so a handler cannot leak a host value on any path. Conversions that fail give the fallback the
// caller names. A list that the host could not make, grow or store into is remembered
// (ranOutOfMemory), so that a method that builds lists answers kErrNoMemory instead of handing
// back a list with elements missing.
#pragma once

#include <cstdint>
#include <utility>

#include "frame/host_services.h"
#include "frame/instance_record.h"

namespace frame {

class HostValues;

class OwnedValue {
  public:
    OwnedValue() = default;
    OwnedValue(moa::ValueService* values, moa::LingoValue value) : values_(values), value_(value) {}
    OwnedValue(OwnedValue&& other) noexcept
        : values_(other.values_), value_(std::exchange(other.value_, moa::LingoValue{0})) {}
    OwnedValue& operator=(OwnedValue&& other) noexcept {
        if (this != &other) {
            reset();
            values_ = other.values_;
            value_ = std::exchange(other.value_, moa::LingoValue{0});
        }
        return *this;
    }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    ~OwnedValue() { reset(); }

    void reset() {
        if (values_ != nullptr && value_.bits != 0) values_->ReleaseValue(&value_);
        value_ = moa::LingoValue{0};
    }
    // Gives the value away (for instance into a CallRecord's result).
    moa::LingoValue release() { return std::exchange(value_, moa::LingoValue{0}); }

    moa::LingoValue* get() { return &value_; }
    const moa::LingoValue* get() const { return &value_; }
    // Out-parameter for a service call; releases what was held first.
    moa::LingoValue* out() {
        reset();
        return &value_;
    }

  private:
    moa::ValueService* values_ = nullptr;
    moa::LingoValue value_{0};
};

// All bits zero is VOID for the host, so a zeroed LingoValue never needs releasing.
class HostValues {
  public:
    explicit HostValues(const InstanceRecord& instance)
        : values_(instance.values), lists_(instance.lists) {}
    HostValues(moa::ValueService* values, moa::ListService* lists)
        : values_(values), lists_(lists) {}

    moa::ValueService* values() const { return values_; }
    moa::ListService* lists() const { return lists_; }

    int32_t kind(const moa::LingoValue* value) const {
        int32_t result = moa::kKindVoid;
        if (value != nullptr && values_->GetValueKind(value, &result) != moa::kOk)
            return moa::kKindVoid;
        return result;
    }
    bool isList(const moa::LingoValue* value) const { return kind(value) == moa::kKindList; }

    // ValueToInt; the fallback when the value cannot be read as an integer.
    int32_t toInt(const moa::LingoValue* value, int32_t fallback = 0) const {
        int32_t result = fallback;
        if (value == nullptr || values_->ValueToInt(value, &result) != moa::kOk) return fallback;
        return result;
    }
    bool readInt(const moa::LingoValue* value, int32_t* out) const {
        int32_t result = 0;
        if (value == nullptr || values_->ValueToInt(value, &result) != moa::kOk) return false;
        *out = result;
        return true;
    }
    double toDouble(const moa::LingoValue* value, double fallback = 0.0) const {
        double result = fallback;
        if (value == nullptr || values_->ValueToDouble(value, &result) != moa::kOk) return fallback;
        return result;
    }

    OwnedValue newInt(int32_t number) const {
        OwnedValue v(values_, {});
        values_->IntToValue(number, v.out());
        return v;
    }
    OwnedValue newDouble(double number) const {
        OwnedValue v(values_, {});
        values_->DoubleToValue(number, v.out());
        return v;
    }
    OwnedValue newText(const char* text) const {
        OwnedValue v(values_, {});
        values_->TextToValue(text, v.out());
        return v;
    }
    moa::Symbol symbol(const char* text) const {
        moa::Symbol s = 0;
        values_->LookupSymbol(text, &s);
        return s;
    }
    OwnedValue newSymbol(const char* text) const {
        OwnedValue v(values_, {});
        values_->SymbolToValue(symbol(text), v.out());
        return v;
    }
    OwnedValue newList() const {
        OwnedValue v(values_, {});
        noted(lists_->NewList(v.out()));
        return v;
    }
    OwnedValue newPropList() const {
        OwnedValue v(values_, {});
        noted(lists_->NewPropList(v.out()));
        return v;
    }

    int32_t count(const moa::LingoValue* list) const { return list ? lists_->ListCount(list) : 0; }
    // The element at index (from 1); VOID when there is none.
    OwnedValue at(const moa::LingoValue* list, int32_t index) const {
        OwnedValue v(values_, {});
        if (list != nullptr) lists_->ListGetAt(list, index, v.out());
        return v;
    }
    // Integer element; missing or non-numeric elements read as the fallback.
    int32_t intAt(const moa::LingoValue* list, int32_t index, int32_t fallback = 0) const {
        OwnedValue v = at(list, index);
        return toInt(v.get(), fallback);
    }
    moa::HostResult append(moa::LingoValue* list, const moa::LingoValue* value) const {
        return noted(lists_->ListAppend(list, value));
    }
    void appendInt(moa::LingoValue* list, int32_t number) const {
        OwnedValue v = newInt(number);
        noted(lists_->ListAppend(list, v.get()));
    }
    moa::HostResult setAt(moa::LingoValue* list, int32_t index,
                          const moa::LingoValue* value) const {
        return noted(lists_->ListSetAt(list, index, value));
    }
    moa::HostResult setIntAt(moa::LingoValue* list, int32_t index, int32_t number) const {
        OwnedValue v = newInt(number);
        return lists_->ListSetAt(list, index, v.get());
    }

    OwnedValue prop(const moa::LingoValue* propList, const char* key) const {
        OwnedValue k = newSymbol(key);
        OwnedValue v(values_, {});
        lists_->PropListGet(propList, k.get(), v.out());
        return v;
    }
    void setProp(moa::LingoValue* propList, const char* key, const moa::LingoValue* value) const {
        OwnedValue k = newSymbol(key);
        lists_->PropListSet(propList, k.get(), value);
    }
    void setPropInt(moa::LingoValue* propList, const char* key, int32_t number) const {
        OwnedValue v = newInt(number);
        setProp(propList, key, v.get());
    }

    // Argument n of a call, counted from 1; null when the call has fewer.
    static const moa::LingoValue* arg(const moa::CallRecord& call, int32_t n) {
        if (n < 1 || n > call.argCount || call.args == nullptr) return nullptr;
        return &call.args[n - 1];
    }

    // Stores a result value; the record owns it afterwards.
    void setResult(moa::CallRecord& call, OwnedValue value) const {
        if (call.result.bits != 0) values_->ReleaseValue(&call.result);
        call.result = value.release();
    }
    void setResultInt(moa::CallRecord& call, int32_t number) const {
        setResult(call, newInt(number));
    }

    // True once a list could not be made, grown or stored into for want of memory here (or
    // noteOutOfMemory was called).
    bool ranOutOfMemory() const { return outOfMemory_; }
    void noteOutOfMemory() const { outOfMemory_ = true; }

  private:
    moa::HostResult noted(moa::HostResult result) const {
        if (result == moa::kErrNoMemory) outOfMemory_ = true;
        return result;
    }

    moa::ValueService* values_;
    moa::ListService* lists_;
    mutable bool outOfMemory_ = false;
};

}  // namespace frame
