// Calls into an Xtra: new, methods by name or selector, and the child objects.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "host/service_set.h"
#include "host/xtra.h"

namespace host {

namespace {

// Child objects made in this process, for their numbers.
std::atomic<uint64_t> childrenMade{0};

}  // namespace

XtraObject::XtraObject(LoadedXtra& xtra, LoadedXtra::Instance instance)
    : xtra_(xtra), instance_(instance), number_(++childrenMade) {
    xtra_.objectMade();
}

std::string XtraObject::literal() const {
    char number[32];
    std::snprintf(number, sizeof number, "%llx", static_cast<unsigned long long>(number_));
    return "<Xtra child \"" + xtra_.name() + "\" " + std::to_string(references()) + " " + number +
           ">";
}

XtraObject::~XtraObject() {
    xtra_.destroyScriptInstance(instance_);
    xtra_.objectGone();
}

CallResult LoadedXtra::invoke(moa::IMoaMmXScript* script, int32_t selector,
                              const std::vector<Value>& args) {
    std::vector<moa::LingoValue> abi;
    abi.reserve(args.size());
    for (const Value& arg : args)
        abi.push_back(arg.toAbi());
    moa::CallRecord record{};
    record.selector = selector;
    record.result = moa::LingoValue{0};
    record.argCount = static_cast<int32_t>(abi.size());
    record.args = abi.empty() ? nullptr : abi.data();
    CallResult answer;
    answer.code = script->Call(&record);
    answer.result = Value::adopt(record.result);
    for (moa::LingoValue& value : abi)
        Value::adopt(value);
    return answer;
}

CallResult LoadedXtra::newObject(const std::vector<Value>& args) {
    if (!registered_) return CallResult{moa::kErrNoClass, Value()};
    Instance instance;
    moa::HostResult code = createScriptInstance(&instance);
    if (code != moa::kOk) return CallResult{code, Value()};
    XtraObject* body = nullptr;
    try {
        body = new XtraObject(*this, instance);
    } catch (const std::bad_alloc&) {
        destroyScriptInstance(instance);
        return CallResult{moa::kErrNoMemory, Value()};
    }
    Value object = Value::object(body);
    body->release();  // the value holds the only reference now
    CallResult answer{moa::kOk, object};
    if (const MethodInfo* construct = findMethod("new")) {
        std::vector<Value> full;
        full.reserve(args.size() + 1);
        full.push_back(object);
        full.insert(full.end(), args.begin(), args.end());
        answer.code = invoke(body->script(), construct->selector, full).code;
    }
    return answer;
}

CallResult LoadedXtra::call(std::string_view name, const std::vector<Value>& args) {
    if (!registered_) return CallResult{moa::kErrNoClass, Value()};
    const MethodInfo* method = findMethod(name);
    if (method == nullptr) return CallResult{moa::kErrBadArgument, Value()};
    auto* object = args.empty() ? nullptr : dynamic_cast<XtraObject*>(args[0].asObject());
    if (!method->global && (object == nullptr || &object->xtra() != this))
        return CallResult{moa::kErrBadArgument, Value()};
    if (services_.callObserver) services_.callObserver(*this, name, args, false);
    CallResult answer =
        invoke(method->global ? ownInstance_.script : object->script(), method->selector, args);
    if (services_.callObserver) services_.callObserver(*this, name, args, true);
    return answer;
}

CallResult LoadedXtra::callSelector(int32_t selector, const std::vector<Value>& args) {
    if (!registered_) return CallResult{moa::kErrNoClass, Value()};
    return invoke(ownInstance_.script, selector, args);
}

}  // namespace host
