// The conversions read the caller's bits in place; immediates never touch a reference count.
#include <new>

#include "host/services.h"
#include "host/value_body.h"

namespace host {

const moa::InterfaceId& ValueServiceImpl::ownInterface() const {
    return moa::kIidValueService;
}

moa::HostResult ValueServiceImpl::LookupSymbol(const char* text, moa::Symbol* out) {
    if (text == nullptr || out == nullptr) return moa::kErrBadArgument;
    *out = internSymbol(text);
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::GetValueKind(const moa::LingoValue* value, int32_t* out) {
    if (value == nullptr || out == nullptr) return moa::kErrBadArgument;
    *out = kindOfBits(value->bits);
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::ReleaseValue(moa::LingoValue* value) {
    if (value == nullptr) return moa::kErrBadArgument;
    releaseBits(value->bits);
    value->bits = 0;
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::ValueToInt(const moa::LingoValue* value, int32_t* out) {
    if (value == nullptr || out == nullptr) return moa::kErrBadArgument;
    const moa::ValueKind kind = kindOfBits(value->bits);
    if (kind == moa::kKindInteger) {
        *out = payloadOfBits(value->bits);
        return moa::kOk;
    }
    if (kind != moa::kKindFloat) return moa::kErrBadType;
    *out = Value::borrow(*value).asInt();
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::ValueToDouble(const moa::LingoValue* value, double* out) {
    if (value == nullptr || out == nullptr) return moa::kErrBadArgument;
    const moa::ValueKind kind = kindOfBits(value->bits);
    if (kind == moa::kKindInteger) {
        *out = payloadOfBits(value->bits);
        return moa::kOk;
    }
    if (kind != moa::kKindFloat) return moa::kErrBadType;
    *out = Value::borrow(*value).asDouble();
    return moa::kOk;
}

// Strings are immutable and symbols' names live for the process, so the text can be handed out
// directly; ReturnText has nothing to give back.
moa::HostResult ValueServiceImpl::BorrowText(const moa::LingoValue* value, const char** out) {
    if (out == nullptr) return moa::kErrBadArgument;
    *out = nullptr;
    if (value == nullptr) return moa::kErrBadArgument;
    Value v = Value::borrow(*value);
    if (v.kind() == moa::kKindString) {
        *out = static_cast<const StringBody*>(ValueAccess::body(v))->text.c_str();
        return moa::kOk;
    }
    if (v.kind() == moa::kKindSymbol) {
        *out = symbolText(internSymbol(v.asString()));
        return *out != nullptr ? moa::kOk : moa::kErrBadType;
    }
    return moa::kErrBadType;
}

moa::HostResult ValueServiceImpl::ReturnText(const moa::LingoValue* value) {
    return value == nullptr ? moa::kErrBadArgument : moa::kOk;
}

moa::HostResult ValueServiceImpl::IntToValue(int32_t input, moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = integerBits(input);
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::SymbolToValue(moa::Symbol input, moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    const char* name = symbolText(input);
    if (name == nullptr) return moa::kErrBadArgument;
    out->bits = ValueAccess::takeBits(Value::symbol(name));
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::DoubleToValue(double input, moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    try {
        out->bits = ValueAccess::takeBits(Value::floating(input));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ValueServiceImpl::TextToValue(const char* input, moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    if (input == nullptr) return moa::kErrBadArgument;
    try {
        out->bits = ValueAccess::takeBits(Value::string(input));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

}  // namespace host
