#include "lingo/xtra_value.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "lingo/operators.h"

namespace lingo {

std::string XtraReference::literal() const {
    // The number the window shows beside the name: the Xtra's own, the same for each value of it.
    char number[32];
    std::snprintf(number, sizeof number, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&xtra_) >> 4));
    return "<Xtra \"" + name_ + "\" " + number + ">";
}

host::Xtra* referencedXtra(const Value& v) {
    auto* reference = dynamic_cast<XtraReference*>(v.asObject());
    return reference != nullptr ? &reference->owner() : nullptr;
}

std::optional<Value> xtraProperty(const Value& v, std::string_view key) {
    host::Xtra* xtra = referencedXtra(v);
    if (xtra == nullptr || key != "name") return std::nullopt;
    return Value::string(xtra->name());
}

Value XtraValues::named(const Value& nameOrNumber) {
    const std::vector<host::Xtra*>& loaded = host_.xtras();
    if (nameOrNumber.kind() == moa::kKindInteger || nameOrNumber.kind() == moa::kKindFloat) {
        const int32_t n = nameOrNumber.kind() == moa::kKindInteger
                              ? nameOrNumber.asInt()
                              : roundedInt(nameOrNumber.asDouble());
        if (n < 1 || static_cast<size_t>(n) > loaded.size())
            throw ScriptFailure{"no Xtra number " + std::to_string(n) +
                                " (the number of xtras is " + std::to_string(loaded.size()) + ")"};
        return of(*loaded[static_cast<size_t>(n) - 1]);
    }
    if (nameOrNumber.kind() != moa::kKindString && nameOrNumber.kind() != moa::kKindSymbol)
        throw ScriptFailure{"xtra needs a name or a number, not " + shown(nameOrNumber)};
    host::Xtra* xtra = host_.findXtra(nameOrNumber.asString());
    if (xtra == nullptr) throw ScriptFailure{"no Xtra named " + shown(nameOrNumber) + " is loaded"};
    return of(*xtra);
}

Value XtraValues::of(host::Xtra& xtra) {
    auto found = made_.find(&xtra);
    if (found != made_.end()) return found->second;
    auto* body = new XtraReference(xtra);
    Value value = Value::object(body);
    body->release();  // the value holds the only reference now
    made_.emplace(&xtra, value);
    return value;
}

std::optional<Value> callXtraFunction(XtraValues& values, std::string_view key,
                                      const std::vector<Value>& args) {
    if (key != "xtra" && key != "interface") return std::nullopt;
    if (args.size() != 1)
        throw ScriptFailure{std::string(key) + " expects 1 argument, got " +
                            std::to_string(args.size())};
    if (key == "xtra") return values.named(args[0]);
    host::Xtra* xtra = referencedXtra(args[0]);
    if (xtra == nullptr) throw ScriptFailure{"interface needs an Xtra, not " + shown(args[0])};
    // The language's lines end in RETURN.
    std::string text = xtra->methodTableText();
    std::replace(text.begin(), text.end(), '\n', '\r');
    return madeString(std::move(text));
}

}  // namespace lingo
