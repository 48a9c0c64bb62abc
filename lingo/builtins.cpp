#include "lingo/builtins.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "lingo/operators.h"

namespace lingo {

using host::foldedCase;

namespace {

using Args = std::vector<Value>;
using Function = std::function<Value(const Args&)>;

struct Builtin {
    int minArgs;
    int maxArgs;  // -1: any number
    Function run;
};

[[noreturn]] void fail(const std::string& message) {
    throw ScriptFailure{message};
}

bool isList(const Value& v) {
    return v.kind() == moa::kKindList;
}
bool isPropList(const Value& v) {
    return v.kind() == moa::kKindPropList;
}
bool isAnyList(const Value& v) {
    return isList(v) || isPropList(v);
}

const Value& needList(const Args& a, const char* name) {
    if (!isAnyList(a[0])) fail(std::string(name) + " needs a list, not " + shown(a[0]));
    return a[0];
}
const Value& needLinear(const Args& a, const char* name) {
    if (!isList(a[0])) fail(std::string(name) + " needs a linear list, not " + shown(a[0]));
    return a[0];
}
const Value& needProps(const Args& a, const char* name) {
    if (!isPropList(a[0])) fail(std::string(name) + " needs a property list, not " + shown(a[0]));
    return a[0];
}
int32_t needInt(const Value& v, const char* name) {
    std::optional<Value> n = numeric(v);
    if (!n) fail(std::string(name) + " needs a number, not " + shown(v));
    return n->kind() == moa::kKindInteger ? n->asInt() : roundedInt(n->asDouble());
}
int32_t needIndex(const Value& list, const Value& index, const char* name) {
    int32_t i = needInt(index, name);
    if (i < 1 || i > list.count())
        fail(std::string(name) + ": index " + std::to_string(i) + " is out of range (count " +
             std::to_string(list.count()) + ")");
    return i;
}

// A list about to grow by one element.
void needRoom(const Value& list, const char* name) {
    if (list.count() >= kMaxListLength)
        fail(std::string(name) + ": a list longer than " + std::to_string(kMaxListLength) +
             " elements");
}

Value truthValue(bool b) {
    return Value::integer(b ? 1 : 0);
}

Value extreme(const Args& a, bool wantMax) {
    Args values = a;
    if (a.size() == 1 && isList(a[0])) {
        values.clear();
        for (int32_t i = 1; i <= a[0].count(); ++i)
            values.push_back(a[0].at(i));
    }
    if (values.empty()) return Value();
    Value best = values[0];
    for (const Value& v : values)
        if (compare(wantMax ? Operator::kGreater : Operator::kLess, v, best)) best = v;
    return best;
}

const std::map<std::string, Builtin>& table() {
    static const std::map<std::string, Builtin> builtins = {
        {"count",
         {1, 1, [](const Args& a) { return Value::integer(needList(a, "count").count()); }}},
        {"getat",
         {2, 2,
          [](const Args& a) {
              const Value& l = needList(a, "getAt");
              return l.at(needIndex(l, a[1], "getAt"));
          }}},
        {"setat",
         {3, 3,
          [](const Args& a) {
              Value l = needList(a, "setAt");
              int32_t i = needInt(a[1], "setAt");
              if (i < 1 || (isPropList(l) && i > l.count()) || i > kMaxListLength)
                  fail("setAt: index " + std::to_string(i) + " is out of range");
              l.setAt(i, a[2]);
              return Value();
          }}},
        {"append",
         {2, 2,
          [](const Args& a) {
              Value l = needLinear(a, "append");
              needRoom(l, "append");
              l.append(a[1]);
              return Value();
          }}},
        {"add",
         {2, 2,
          [](const Args& a) {
              Value l = needLinear(a, "add");
              needRoom(l, "add");
              l.append(a[1]);
              return Value();
          }}},
        {"deleteat",
         {2, 2,
          [](const Args& a) {
              Value l = needList(a, "deleteAt");
              l.deleteAt(needIndex(l, a[1], "deleteAt"));
              return Value();
          }}},
        {"getlast",
         {1, 1,
          [](const Args& a) {
              const Value& l = needList(a, "getLast");
              return l.at(l.count());
          }}},
        {"getpos",
         {2, 2,
          [](const Args& a) {
              const Value& l = needList(a, "getPos");
              for (int32_t i = 1; i <= l.count(); ++i)
                  if (compare(Operator::kEqual, l.at(i), a[1])) return Value::integer(i);
              return Value::integer(0);
          }}},
        {"getone",
         {2, 2,
          [](const Args& a) {
              const Value& l = needList(a, "getOne");
              for (int32_t i = 1; i <= l.count(); ++i)
                  if (compare(Operator::kEqual, l.at(i), a[1]))
                      return isPropList(l) ? l.propertyAt(i) : Value::integer(i);
              return Value::integer(0);
          }}},
        {"getprop",
         {2, 2,
          [](const Args& a) {
              const Value& l = needProps(a, "getProp");
              int32_t i = l.findProp(a[1]);
              if (i == 0) fail("getProp: property " + shown(a[1]) + " not found");
              return l.at(i);
          }}},
        {"getaprop",
         {2, 2,
          [](const Args& a) {
              const Value& l = needList(a, "getaProp");
              if (isList(l)) return l.at(needInt(a[1], "getaProp"));
              return l.getProp(a[1]);
          }}},
        {"setprop",
         {3, 3,
          [](const Args& a) {
              Value l = needProps(a, "setProp");
              if (l.findProp(a[1]) == 0) fail("setProp: property " + shown(a[1]) + " not found");
              l.setProp(a[1], a[2]);
              return Value();
          }}},
        {"setaprop",
         {3, 3,
          [](const Args& a) {
              Value l = needProps(a, "setaProp");
              if (l.findProp(a[1]) == 0) needRoom(l, "setaProp");
              l.setProp(a[1], a[2]);
              return Value();
          }}},
        {"addprop",
         {3, 3,
          [](const Args& a) {
              Value l = needProps(a, "addProp");
              needRoom(l, "addProp");
              l.addProp(a[1], a[2]);
              return Value();
          }}},
        {"deleteprop",
         {2, 2,
          [](const Args& a) {
              Value l = needProps(a, "deleteProp");
              if (int32_t i = l.findProp(a[1])) l.deleteAt(i);
              return Value();
          }}},
        {"getpropat",
         {2, 2,
          [](const Args& a) {
              const Value& l = needProps(a, "getPropAt");
              return l.propertyAt(needIndex(l, a[1], "getPropAt"));
          }}},
        {"list", {0, -1, [](const Args& a) { return Value::list(a); }}},
        {"string", {1, 1, [](const Args& a) { return madeString(displayText(a[0])); }}},
        {"integer",
         {1, 1,
          [](const Args& a) {
              std::optional<Value> n = numeric(a[0]);
              if (!n) return Value();
              return n->kind() == moa::kKindInteger ? *n
                                                    : Value::integer(roundedInt(n->asDouble()));
          }}},
        {"float",
         {1, 1,
          [](const Args& a) {
              std::optional<Value> n = numeric(a[0]);
              return n ? Value::floating(n->asDouble()) : Value();
          }}},
        {"value",
         {1, 1,
          [](const Args& a) {
              if (a[0].kind() != moa::kKindString) return a[0];
              std::optional<Value> v = Value::parse(a[0].asString());
              return v ? *v : Value();
          }}},
        {"symbol",
         {1, 1,
          [](const Args& a) {
              if (a[0].kind() == moa::kKindSymbol) return a[0];
              std::string name = displayText(a[0]);
              if (name.empty()) return Value();
              return Value::symbol(name);
          }}},
        {"voidp", {1, 1, [](const Args& a) { return truthValue(a[0].isVoid()); }}},
        {"listp", {1, 1, [](const Args& a) { return truthValue(isAnyList(a[0])); }}},
        {"integerp",
         {1, 1, [](const Args& a) { return truthValue(a[0].kind() == moa::kKindInteger); }}},
        {"floatp",
         {1, 1, [](const Args& a) { return truthValue(a[0].kind() == moa::kKindFloat); }}},
        {"stringp",
         {1, 1, [](const Args& a) { return truthValue(a[0].kind() == moa::kKindString); }}},
        {"symbolp",
         {1, 1, [](const Args& a) { return truthValue(a[0].kind() == moa::kKindSymbol); }}},
        {"objectp",
         {1, 1, [](const Args& a) { return truthValue(a[0].kind() == moa::kKindObject); }}},
        {"ilk",
         {1, 1,
          [](const Args& a) {
              switch (a[0].kind()) {
                  case moa::kKindInteger:
                      return Value::symbol("integer");
                  case moa::kKindFloat:
                      return Value::symbol("float");
                  case moa::kKindString:
                      return Value::symbol("string");
                  case moa::kKindSymbol:
                      return Value::symbol("symbol");
                  case moa::kKindList:
                      return Value::symbol("list");
                  case moa::kKindPropList:
                      return Value::symbol("propList");
                  case moa::kKindObject:
                      return Value::symbol("instance");
                  default:
                      return Value::symbol("void");
              }
          }}},
        {"abs",
         {1, 1,
          [](const Args& a) {
              std::optional<Value> n = numeric(a[0]);
              if (!n) fail("abs needs a number, not " + shown(a[0]));
              return compare(Operator::kLess, *n, Value::integer(0)) ? negate(*n) : *n;
          }}},
        {"min", {1, -1, [](const Args& a) { return extreme(a, false); }}},
        {"max", {1, -1, [](const Args& a) { return extreme(a, true); }}},
        {"length",
         {1, 1,
          [](const Args& a) {
              return Value::integer(static_cast<int32_t>(displayText(a[0]).size()));
          }}},
        {"chars",
         {3, 3,
          [](const Args& a) {
              std::string s = displayText(a[0]);
              int64_t from = std::max(needInt(a[1], "chars"), 1);
              int64_t to =
                  std::min<int64_t>(needInt(a[2], "chars"), static_cast<int64_t>(s.size()));
              if (to < from) return Value::string("");
              return Value::string(
                  s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1)));
          }}},
        {"offset",
         {2, 2,
          [](const Args& a) {
              std::string needle = displayText(a[0]), hay = displayText(a[1]);
              size_t at = foldedCase(hay).find(foldedCase(needle));
              return Value::integer(at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1);
          }}},
        {"chartonum",
         {1, 1,
          [](const Args& a) {
              std::string s = displayText(a[0]);
              return Value::integer(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
          }}},
        {"numtochar",
         {1, 1,
          [](const Args& a) {
              int32_t n = needInt(a[0], "numToChar");
              if (n < 1 || n > 255) return Value::string("");
              return Value::string(std::string(1, static_cast<char>(n)));
          }}},
        {"random",
         {1, 1,
          [](const Args& a) {
              int32_t n = needInt(a[0], "random");
              if (n < 1) return Value::integer(0);
              static thread_local std::mt19937 generator{std::random_device{}()};
              return Value::integer(std::uniform_int_distribution<int32_t>(1, n)(generator));
          }}},
    };
    return builtins;
}

}  // namespace

bool isBuiltin(std::string_view name) {
    return table().count(foldedCase(name)) != 0;
}

std::optional<Value> callBuiltin(std::string_view name, const std::vector<Value>& args) {
    auto found = table().find(foldedCase(name));
    if (found == table().end()) return std::nullopt;
    const Builtin& b = found->second;
    auto n = static_cast<int>(args.size());
    if (n < b.minArgs || (b.maxArgs >= 0 && n > b.maxArgs)) {
        std::string expected = b.minArgs == b.maxArgs ? std::to_string(b.minArgs)
                               : b.maxArgs < 0
                                   ? "at least " + std::to_string(b.minArgs)
                                   : std::to_string(b.minArgs) + " to " + std::to_string(b.maxArgs);
        fail(std::string(name) + " expects " + expected + " argument" +
             (expected == "1" ? "" : "s") + ", got " + std::to_string(n));
    }
    return b.run(args);
}

}  // namespace lingo
