// An Xtra named as a value: xtra "name" and xtra(n). The value is an object that prints as the
// authoring host's window shows an Xtra, <Xtra "name" 1a2b3c>, and stands for the Xtra in
// new(xtra "name", ...), xtra("name").new(...), interface(...) and xtra(n).name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/value_body.h"

namespace lingo {

using host::Value;

class XtraReference final : public host::ObjectBody {
  public:
    explicit XtraReference(host::Xtra& xtra) : xtra_(xtra), name_(xtra.name()) {}
    std::string literal() const override;
    host::Xtra& owner() const override { return xtra_; }

  private:
    host::Xtra& xtra_;  // the host keeps every Xtra it loaded, unloaded ones too, until it ends
    std::string name_;
};

// The Xtra v stands for, or null when v is no Xtra value.
host::Xtra* referencedXtra(const Value& v);

// The property key (case-folded) of v when v is an Xtra value: its name, as it registered it;
// nullopt for any other property or value.
std::optional<Value> xtraProperty(const Value& v, std::string_view key);

// One value for each Xtra of a host, so that naming an Xtra twice gives the same value (objects
// compare by identity).
class XtraValues {
  public:
    explicit XtraValues(host::Host& host) : host_(host) {}

    // xtra "name" (without regard to case) and xtra(n), n from 1 to the number of xtras; throws
    // ScriptFailure for an Xtra that is not loaded.
    Value named(const Value& nameOrNumber);

  private:
    Value of(host::Xtra& xtra);

    host::Host& host_;
    std::map<host::Xtra*, Value> made_;
};

// The functions on Xtra values that the script calls by name: xtra(name or number) and
// interface(xtra), the Xtra's message table as it registered it, one line a RETURN. Their
// result; nullopt for any other name. Throws ScriptFailure for bad arguments.
std::optional<Value> callXtraFunction(XtraValues& values, std::string_view key,
                                      const std::vector<Value>& args);

}  // namespace lingo
