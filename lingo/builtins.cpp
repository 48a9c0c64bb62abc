#include "lingo/builtins.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "host/value_body.h"
#include "lingo/call_dispatcher.h"
#include "lingo/operators.h"
#include "lingo/parent_script_object.h"
#include "lingo/xtra_value.h"

namespace lingo {

using host::foldedCase;

namespace {

using Args = std::vector<Value>;
using Entries = std::vector<std::pair<std::string, Builtin>>;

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

// The largest or smallest of the arguments, or of the values of the one list given.
Value extreme(const Args& a, bool wantMax) {
    Args values = a;
    if (a.size() == 1 && isAnyList(a[0])) {
        values.clear();
        for (int32_t i = 1; i <= a[0].count(); ++i)
            values.push_back(a[0].at(i));
    }
    if (values.empty()) return Value();
    Value best = values[0];
    for (size_t i = 1; i < values.size(); ++i)
        if (compare(wantMax ? Operator::kGreater : Operator::kLess, values[i], best))
            best = values[i];
    return best;
}

// The type's symbol, as ilk gives it.
Value ilkOf(const Value& v) {
    if (referencedXtra(v) != nullptr) return Value::symbol("xtra");
    switch (v.kind()) {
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
            return Value::symbol(scriptReference(v) != nullptr ? "script" : "instance");
        default:
            return Value::symbol("void");
    }
}

bool less(const Value& a, const Value& b) {
    return compare(Operator::kLess, a, b);
}

// Inserts v before element at (1 to count + 1) of a linear list, in place.
void insertAt(Value& list, int32_t at, const Value& v) {
    int32_t n = list.count();
    list.append(n == 0 || at > n ? v : list.at(n));
    if (at > n) return;
    for (int32_t k = n; k > at; --k)
        list.setAt(k, list.at(k - 1));
    list.setAt(at, v);
}

// Sorts in place: a linear list by its elements, a property list by its properties. A
// comparison that fails leaves the list as it was.
void sortList(Value& list) {
    if (isList(list)) {
        std::vector<Value> elements;
        for (int32_t i = 1; i <= list.count(); ++i)
            elements.push_back(list.at(i));
        std::stable_sort(elements.begin(), elements.end(), less);
        for (int32_t i = 1; i <= list.count(); ++i)
            list.setAt(i, elements[static_cast<size_t>(i - 1)]);
    } else {
        std::vector<std::pair<Value, Value>> entries;
        for (int32_t i = 1; i <= list.count(); ++i)
            entries.emplace_back(list.propertyAt(i), list.at(i));
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& x, const auto& y) { return less(x.first, y.first); });
        while (list.count() > 0)
            list.deleteAt(list.count());
        for (auto& [key, value] : entries)
            list.addProp(key, value);
    }
    list.setSorted(true);
}

// The position of the first property not before key in a property list: where addProp puts
// key in a sorted list.
int32_t positionNear(const Value& list, const Value& key) {
    int32_t i = 1;
    while (i <= list.count() && less(list.propertyAt(i), key))
        ++i;
    return i;
}

// A copy of the list with every list inside it copied too; a list inside itself, nesting beyond
// the depth values print to, or more elements than a list may hold in all, is an error.
Value duplicated(const Value& v, std::vector<const host::HeapBody*>& inside, int64_t& budget) {
    if (!isAnyList(v)) return v;
    const host::HeapBody* body = host::ValueAccess::body(v);
    if (inside.size() >= static_cast<size_t>(host::kMaxValueDepth))
        fail("duplicate: lists nested too deeply");
    for (const host::HeapBody* outer : inside)
        if (outer == body) fail("duplicate: a list inside itself");
    budget -= v.count();
    if (budget < 0) fail("duplicate: more than " + std::to_string(kMaxListLength) + " elements");
    inside.push_back(body);
    Value copy;
    if (isList(v)) {
        std::vector<Value> elements;
        for (int32_t i = 1; i <= v.count(); ++i)
            elements.push_back(duplicated(v.at(i), inside, budget));
        copy = Value::list(std::move(elements));
    } else {
        std::vector<std::pair<Value, Value>> entries;
        for (int32_t i = 1; i <= v.count(); ++i)
            entries.emplace_back(duplicated(v.propertyAt(i), inside, budget),
                                 duplicated(v.at(i), inside, budget));
        copy = Value::propList(std::move(entries));
    }
    copy.setSorted(v.sorted());
    inside.pop_back();
    return copy;
}

double needNumber(const Value& v, const char* name) {
    std::optional<Value> n = numeric(v);
    if (!n) fail(std::string(name) + " needs a number, not " + shown(v));
    return n->asDouble();
}

Builtin floatFunction(const char* name, double (*f)(double)) {
    return {1, 1, [name, f](const Args& a) { return Value::floating(f(needNumber(a[0], name))); }};
}

Builtin bitFunction(const char* name, int32_t (*f)(int32_t, int32_t)) {
    return {2, 2, [name, f](const Args& a) {
                return Value::integer(f(needInt(a[0], name), needInt(a[1], name)));
            }};
}

// Linear and property lists alike: elements by position, sorting, copying.
Entries listFunctions() {
    return {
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
              if (!l.sorted()) {
                  l.append(a[1]);
                  return Value();
              }
              // A sorted list keeps its order: the element goes after its equals.
              int32_t at = 1;
              while (at <= l.count() && !less(a[1], l.at(at)))
                  ++at;
              insertAt(l, at, a[1]);
              return Value();
          }}},
        {"addat",
         {3, 3,
          [](const Args& a) {
              Value l = needLinear(a, "addAt");
              needRoom(l, "addAt");
              int32_t at = needInt(a[1], "addAt");
              if (at < 1) fail("addAt: index " + std::to_string(at) + " is out of range");
              if (at > l.count() + 1) {
                  l.setAt(at, a[2]);  // padded with VOID, as setAt does
                  return Value();
              }
              insertAt(l, at, a[2]);
              return Value();
          }}},
        {"sort",
         {1, 1,
          [](const Args& a) {
              Value l = needList(a, "sort");
              sortList(l);
              return Value();
          }}},
        {"duplicate",
         {1, 1,
          [](const Args& a) {
              std::vector<const host::HeapBody*> inside;
              int64_t budget = kMaxListLength;
              return duplicated(a[0], inside, budget);
          }}},
        {"deleteone",
         {2, 2,
          [](const Args& a) {
              Value l = needList(a, "deleteOne");
              for (int32_t i = 1; i <= l.count(); ++i) {
                  if (compare(Operator::kEqual, l.at(i), a[1])) {
                      l.deleteAt(i);
                      break;
                  }
              }
              return Value();
          }}},
        {"deleteall",
         {1, 1,
          [](const Args& a) {
              Value l = needList(a, "deleteAll");
              while (l.count() > 0)
                  l.deleteAt(l.count());
              return Value();
          }}},
        {"findpos",
         {2, 2,
          [](const Args& a) {
              const Value& l = needProps(a, "findPos");
              int32_t i = propertyPosition(l, a[1]);
              return i == 0 ? Value() : Value::integer(i);
          }}},
        {"findposnear",
         {2, 2,
          [](const Args& a) {
              const Value& l = needProps(a, "findPosNear");
              if (int32_t i = propertyPosition(l, a[1])) return Value::integer(i);
              return Value::integer(positionNear(l, a[1]));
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
              return l.count() == 0 ? Value() : l.at(l.count());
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
    };
}

// Property lists: properties by name; on a parent-script object, its properties.
Entries propertyListFunctions() {
    return {
        {"getprop",
         {2, 2,
          [](const Args& a) {
              const Value& l = needProps(a, "getProp");
              int32_t i = propertyPosition(l, a[1]);
              if (i == 0) fail("getProp: property " + shown(a[1]) + " not found");
              return l.at(i);
          },
          &CallDispatcher::objectPropertyCall}},
        {"getaprop",
         {2, 2,
          [](const Args& a) {
              const Value& l = needList(a, "getaProp");
              if (isList(l)) return l.at(needInt(a[1], "getaProp"));
              const int32_t i = propertyPosition(l, a[1]);
              return i == 0 ? Value() : l.at(i);
          },
          &CallDispatcher::objectPropertyCall}},
        {"setprop",
         {3, 3,
          [](const Args& a) {
              Value l = needProps(a, "setProp");
              if (propertyPosition(l, a[1]) == 0)
                  fail("setProp: property " + shown(a[1]) + " not found");
              l.setProp(a[1], a[2]);
              return Value();
          },
          &CallDispatcher::objectPropertyCall}},
        {"setaprop",
         {3, 3,
          [](const Args& a) {
              Value l = needProps(a, "setaProp");
              if (propertyPosition(l, a[1]) == 0) needRoom(l, "setaProp");
              l.setProp(a[1], a[2]);
              return Value();
          },
          &CallDispatcher::objectPropertyCall}},
        {"addprop",
         {3, 3,
          [](const Args& a) {
              Value l = needProps(a, "addProp");
              needRoom(l, "addProp");
              if (!l.sorted() || positionNear(l, a[1]) > l.count()) {
                  l.addProp(a[1], a[2]);
                  return Value();
              }
              // A sorted list keeps its order: later entries move down one.
              int32_t at = positionNear(l, a[1]);
              std::vector<std::pair<Value, Value>> tail;
              while (l.count() >= at) {
                  tail.emplace_back(l.propertyAt(l.count()), l.at(l.count()));
                  l.deleteAt(l.count());
              }
              l.addProp(a[1], a[2]);
              for (auto entry = tail.rbegin(); entry != tail.rend(); ++entry)
                  l.addProp(entry->first, entry->second);
              return Value();
          }}},
        {"deleteprop",
         {2, 2,
          [](const Args& a) {
              Value l = needProps(a, "deleteProp");
              if (int32_t i = propertyPosition(l, a[1])) l.deleteAt(i);
              return Value();
          }}},
        {"getpropat",
         {2, 2,
          [](const Args& a) {
              const Value& l = needProps(a, "getPropAt");
              return l.propertyAt(needIndex(l, a[1], "getPropAt"));
          }}},
    };
}

// Conversions and type tests.
Entries conversions() {
    return {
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
          },
          &CallDispatcher::valueCall}},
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
         {1, 2,
          [](const Args& a) {
              const Value type = ilkOf(a[0]);
              if (a.size() == 1) return type;
              if (a[1].kind() != moa::kKindSymbol)
                  fail("ilk needs a type's symbol second, not " + shown(a[1]));
              // A property list is a list too, and integers and floats are numbers.
              const std::string asked = foldedCase(a[1].asString());
              const std::string is = foldedCase(type.asString());
              return truthValue(asked == is || (asked == "list" && is == "proplist") ||
                                (asked == "number" && (is == "integer" || is == "float")));
          }}},
    };
}

// Numbers.
Entries arithmetic() {
    return {
        {"abs",
         {1, 1,
          [](const Args& a) {
              std::optional<Value> n = numeric(a[0]);
              if (!n) fail("abs needs a number, not " + shown(a[0]));
              return compare(Operator::kLess, *n, Value::integer(0)) ? negate(*n) : *n;
          }}},
        {"sqrt",
         {1, 1,
          [](const Args& a) {
              double x = needNumber(a[0], "sqrt");
              if (x < 0) fail("sqrt needs a number not below 0, not " + shown(a[0]));
              // The root of an integer is an integer, rounded.
              if (numeric(a[0])->kind() == moa::kKindInteger)
                  return Value::integer(roundedInt(std::sqrt(x)));
              return Value::floating(std::sqrt(x));
          }}},
        {"power",
         {2, 2,
          [](const Args& a) {
              return Value::floating(
                  std::pow(needNumber(a[0], "power"), needNumber(a[1], "power")));
          }}},
        {"sin", floatFunction("sin", [](double x) { return std::sin(x); })},
        {"cos", floatFunction("cos", [](double x) { return std::cos(x); })},
        {"tan", floatFunction("tan", [](double x) { return std::tan(x); })},
        {"exp", floatFunction("exp", [](double x) { return std::exp(x); })},
        {"atan",
         {1, 2,
          [](const Args& a) {
              if (a.size() == 2)
                  return Value::floating(
                      std::atan2(needNumber(a[0], "atan"), needNumber(a[1], "atan")));
              return Value::floating(std::atan(needNumber(a[0], "atan")));
          }}},
        {"log",
         {1, 1,
          [](const Args& a) {
              double x = needNumber(a[0], "log");
              if (x <= 0) fail("log needs a number above 0, not " + shown(a[0]));
              return Value::floating(std::log(x));
          }}},
        {"pi", {0, 0, [](const Args&) { return Value::floating(3.14159265358979323846); }}},
        {"bitand", bitFunction("bitAnd", [](int32_t x, int32_t y) { return x & y; })},
        {"bitor", bitFunction("bitOr", [](int32_t x, int32_t y) { return x | y; })},
        {"bitxor", bitFunction("bitXor", [](int32_t x, int32_t y) { return x ^ y; })},
        {"bitnot", {1, 1, [](const Args& a) { return Value::integer(~needInt(a[0], "bitNot")); }}},
        {"min", {1, -1, [](const Args& a) { return extreme(a, false); }}},
        {"max", {1, -1, [](const Args& a) { return extreme(a, true); }}},
    };
}

// Text, and random.
Entries textFunctions() {
    return {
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
}

SongFileWriter& songFileWriter() {
    static SongFileWriter writer;
    return writer;
}

// The functions of this host, over what the program that runs the language installs.
Entries hostFunctions() {
    return {
        {"savemidifile",
         {2, 2,
          [](const Args& a) {
              if (a[1].kind() != moa::kKindString)
                  fail("saveMIDIFile expects a song and the path of the file to write");
              if (!songFileWriter()) fail("saveMIDIFile: this program writes no MIDI files");
              return songFileWriter()(a[0], a[1].asString());
          }}},
    };
}

// Those that need the running script; their code is the CallDispatcher's.
Entries scriptFunctions() {
    using D = CallDispatcher;
    const BuiltinTurn after = BuiltinTurn::kAfterHandlers;
    return {
        {"call", {0, -1, {}, &D::callNamed, {}, false}},
        {"callancestor", {0, -1, {}, &D::callNamed, {}, false}},
        {"new", {0, -1, {}, &D::newCall, {}, false}},
        {"handler", {0, -1, {}, &D::handlerCall, {}, false}},
        {"param", {0, -1, {}, &D::paramCall, {}, false}},
        {"starttimer", {0, -1, {}, &D::startTimerCall}},
        {"xtra", {0, -1, {}, &D::xtraCall, after}},
        {"showglobals", {0, 0, {}, &D::showGlobalsCall, after}},
        {"clearglobals", {0, 0, {}, &D::clearGlobalsCall, after}},
        {"alert", {0, -1, {}, &D::alertCall, after}},
        {"trace", {0, -1, {}, &D::traceCall, after}},
        {"interface", {0, -1, {}, &D::xtraCall, after}},
    };
}

// Every builtin, by its case-folded name.
const std::map<std::string, Builtin>& table() {
    static const std::map<std::string, Builtin> builtins = [] {
        std::map<std::string, Builtin> all;
        for (Entries (*group)() : {listFunctions, propertyListFunctions, conversions, arithmetic,
                                   textFunctions, hostFunctions, scriptFunctions})
            for (auto& [name, builtin] : group())
                all.emplace(name, std::move(builtin));
        return all;
    }();
    return builtins;
}

}  // namespace

void installSongFileWriter(SongFileWriter writer) {
    songFileWriter() = std::move(writer);
}

const Builtin* findBuiltin(std::string_view key) {
    auto found = table().find(std::string(key));
    return found == table().end() ? nullptr : &found->second;
}

Value runBuiltin(const Builtin& b, std::string_view name, const std::vector<Value>& args) {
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

std::optional<Value> callBuiltin(std::string_view name, const std::vector<Value>& args) {
    const Builtin* b = findBuiltin(foldedCase(name));
    if (b == nullptr || !b->run) return std::nullopt;
    return runBuiltin(*b, name, args);
}

}  // namespace lingo
