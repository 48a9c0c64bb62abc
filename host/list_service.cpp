// Lists through the ABI. Reads hand out a new reference; stores keep their own.
// ListSetAt past the end of a linear list appends, padding with VOID (as the scripting language's
// setAt does); on a property list only existing entries can be set.
#include <new>

#include "host/services.h"
#include "host/value_body.h"

namespace host {
namespace {

bool isList(const Value& v) {
    return v.kind() == moa::kKindList;
}
bool isPropList(const Value& v) {
    return v.kind() == moa::kKindPropList;
}

}  // namespace

const moa::InterfaceId& ListServiceImpl::ownInterface() const {
    return moa::kIidListService;
}

moa::HostResult ListServiceImpl::NewList(moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    try {
        *out = Value::list().toAbi();
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ListServiceImpl::NewPropList(moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    try {
        *out = Value::propList().toAbi();
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

int32_t ListServiceImpl::ListCount(const moa::LingoValue* list) {
    return list == nullptr ? 0 : Value::borrow(*list).count();
}

moa::HostResult ListServiceImpl::ListGetAt(const moa::LingoValue* list, int32_t index,
                                           moa::LingoValue* out) {
    if (out == nullptr) return moa::kErrBadArgument;
    out->bits = 0;
    if (list == nullptr) return moa::kErrBadArgument;
    Value l = Value::borrow(*list);
    if (!isList(l) && !isPropList(l)) return moa::kErrBadType;
    if (index < 1 || index > l.count()) return moa::kErrIndexRange;
    *out = l.at(index).toAbi();
    return moa::kOk;
}

moa::HostResult ListServiceImpl::ListSetAt(moa::LingoValue* list, int32_t index,
                                           const moa::LingoValue* value) {
    if (list == nullptr || value == nullptr) return moa::kErrBadArgument;
    Value l = Value::borrow(*list);
    if (!isList(l) && !isPropList(l)) return moa::kErrBadType;
    if (index < 1) return moa::kErrIndexRange;
    if (isPropList(l) && index > l.count()) return moa::kErrIndexRange;
    if (index > kMaxPaddedListLength) return moa::kErrIndexRange;
    try {
        l.setAt(index, Value::borrow(*value));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ListServiceImpl::ListAppend(moa::LingoValue* list, const moa::LingoValue* value) {
    if (list == nullptr || value == nullptr) return moa::kErrBadArgument;
    Value l = Value::borrow(*list);
    if (!isList(l)) return moa::kErrBadType;
    try {
        l.append(Value::borrow(*value));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    return moa::kOk;
}

moa::HostResult ListServiceImpl::PropListAdd(moa::LingoValue* list, const moa::LingoValue* property,
                                             const moa::LingoValue* value) {
    if (list == nullptr || property == nullptr || value == nullptr) return moa::kErrBadArgument;
    Value l = Value::borrow(*list);
    if (!isPropList(l)) return moa::kErrBadType;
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
    Value l = Value::borrow(*list);
    if (!isPropList(l)) return moa::kErrBadType;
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
    Value l = Value::borrow(*list);
    if (!isPropList(l)) return moa::kErrBadType;
    int32_t index = l.findProp(Value::borrow(*property));
    if (index == 0) return moa::kErrIndexRange;
    *out = l.at(index).toAbi();
    return moa::kOk;
}

}  // namespace host
