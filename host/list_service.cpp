// Lists through the ABI. Reads hand out a new reference; stores keep their own.
// ListSetAt past the end of a linear list appends, padding with VOID (as the scripting language's
// setAt does); on a property list only existing entries can be set.
#include <new>

#include "host/services.h"
#include "host/value_body.h"

namespace host {
namespace {

// The services read the caller's bits in place: the caller's reference keeps the list alive for
// the call, so no counted handle is needed until a reference is handed out or stored.
ListBody* listOfBits(uint64_t bits) {
    HeapBody* body = ValueAccess::bodyOfBits(bits);
    return body != nullptr && body->kind() == moa::kKindList ? static_cast<ListBody*>(body)
                                                             : nullptr;
}
PropListBody* propListOfBits(uint64_t bits) {
    HeapBody* body = ValueAccess::bodyOfBits(bits);
    return body != nullptr && body->kind() == moa::kKindPropList ? static_cast<PropListBody*>(body)
                                                                 : nullptr;
}

}  // namespace

const moa::InterfaceId& ListServiceImpl::ownInterface() const {
    return moa::kIidListService;
}

moa::HostResult ListServiceImpl::NewList(moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    try {
        out->bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(new ListBody));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ListServiceImpl::NewPropList(moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    try {
        out->bits = ValueAccess::takeBits(Value::propList());
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

int32_t ListServiceImpl::ListCount(const moa::LingoValue* list) {
    if (list == nullptr) return 0;
    if (const ListBody* l = listOfBits(list->bits)) return static_cast<int32_t>(l->size());
    if (const PropListBody* props = propListOfBits(list->bits))
        return static_cast<int32_t>(props->entries.size());
    return 0;
}

moa::HostResult ListServiceImpl::ListGetAt(const moa::LingoValue* list, int32_t index,
                                           moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    if (list == nullptr) return moa::kErrBadArgument;
    uint64_t element = 0;
    if (const ListBody* l = listOfBits(list->bits)) {
        if (index < 1 || static_cast<uint32_t>(index) > l->size()) return moa::kErrIndexRange;
        element = l->bitsAt(static_cast<size_t>(index - 1));
    } else if (const PropListBody* props = propListOfBits(list->bits)) {
        if (index < 1 || static_cast<size_t>(index) > props->entries.size())
            return moa::kErrIndexRange;
        element = ValueAccess::bits(props->entries[static_cast<size_t>(index - 1)].second);
    } else {
        return moa::kErrBadType;
    }
    addReferenceToBits(element);
    out->bits = element;
    return moa::kOk;
}

moa::HostResult ListServiceImpl::ListSetAt(moa::LingoValue* list, int32_t index,
                                           const moa::LingoValue* value) {
    if (list == nullptr || value == nullptr) return moa::kErrBadArgument;
    if (ListBody* l = listOfBits(list->bits)) {
        if (index < 1 || index > kMaxPaddedListLength) return moa::kErrIndexRange;
        const auto i = static_cast<size_t>(index - 1);
        try {
            if (i >= l->size()) l->growTo(i + 1);
            l->store(i, value->bits);
        } catch (const std::bad_alloc&) {
            return moa::kErrNoMemory;
        }
        return moa::kOk;
    }
    if (PropListBody* props = propListOfBits(list->bits)) {
        if (index < 1 || static_cast<size_t>(index) > props->entries.size())
            return moa::kErrIndexRange;
        props->entries[static_cast<size_t>(index - 1)].second = Value::borrow(*value);
        return moa::kOk;
    }
    return moa::kErrBadType;
}

moa::HostResult ListServiceImpl::ListAppend(moa::LingoValue* list, const moa::LingoValue* value) {
    if (list == nullptr || value == nullptr) return moa::kErrBadArgument;
    ListBody* l = listOfBits(list->bits);
    if (l == nullptr) return moa::kErrBadType;
    try {
        l->append(value->bits);
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ListServiceImpl::PropListAdd(moa::LingoValue* list, const moa::LingoValue* property,
                                             const moa::LingoValue* value) {
    if (list == nullptr || property == nullptr || value == nullptr) return moa::kErrBadArgument;
    if (propListOfBits(list->bits) == nullptr) return moa::kErrBadType;
    Value l = Value::borrow(*list);
    try {
        l.addProp(Value::borrow(*property), Value::borrow(*value));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ListServiceImpl::PropListSet(moa::LingoValue* list, const moa::LingoValue* property,
                                             const moa::LingoValue* value) {
    if (list == nullptr || property == nullptr || value == nullptr) return moa::kErrBadArgument;
    if (propListOfBits(list->bits) == nullptr) return moa::kErrBadType;
    Value l = Value::borrow(*list);
    try {
        l.setProp(Value::borrow(*property), Value::borrow(*value));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

// An absent property gives VOID and kErrIndexRange.
moa::HostResult ListServiceImpl::PropListGet(const moa::LingoValue* list,
                                             const moa::LingoValue* property,
                                             moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    if (list == nullptr || property == nullptr) return moa::kErrBadArgument;
    if (propListOfBits(list->bits) == nullptr) return moa::kErrBadType;
    Value l = Value::borrow(*list);
    int32_t index = l.findProp(Value::borrow(*property));
    if (index == 0) return moa::kErrIndexRange;
    *out = l.at(index).toAbi();
    return moa::kOk;
}

}  // namespace host
