// Every method of an Xtra called with hostile values in each argument position, with arguments
// missing and with extra ones. The methods come from the Xtra's registered table; what a call may
// return and what must still hold afterwards is the test's. On failure the sweep prints a table
// of methods by argument kind with one mark per cell, and below it what each mark stands for.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/value.h"

namespace hardening {

using host::Value;

struct ArgumentKind {
    std::string column;       // short heading of the table column
    std::string description;  // what the value is, for the failure list
    Value value;
};

// The hostile values, made once: the methods copy what they keep, so one value serves every call.
class ArgumentKinds {
  public:
    ArgumentKinds() {
        add("void", "VOID", Value());
        add("0", "integer 0", Value::integer(0));
        add("-1", "integer -1", Value::integer(-1));
        add("max", "integer 2^31-1", Value::integer(std::numeric_limits<int32_t>::max()));
        add("min", "integer -2^31", Value::integer(std::numeric_limits<int32_t>::min()));
        add("1e30", "float 1e30", Value::floating(1e30));
        add("nan", "float NaN", Value::floating(std::nan("")));
        add("-inf", "float -inf", Value::floating(-std::numeric_limits<double>::infinity()));
        add("\"\"", "empty string", Value::string(""));
        // Colons make it a colon path too; its first component names no volume.
        std::string longText;
        while (longText.size() < 100 * 1024)
            longText += "sweep:";
        add("long\"", "100 KB string", Value::string(longText));
        add("#sym", "symbol #sweep", Value::symbol("sweep"));
        add("[]", "empty list", Value::list());
        add("nest", "nested list",
            Value::list({Value::list({Value::list({Value::integer(0), Value::integer(1)}),
                                      Value::list({Value::list({Value::list()})})}),
                         Value::list({Value::string("x"), Value::propList(), Value::symbol("a")}),
                         Value()}));
        std::vector<Value> many;
        many.reserve(100000);
        for (int32_t i = 0; i < 100000; ++i)
            many.push_back(Value::integer(i % 128));
        add("long[]", "list of 100k integers", Value::list(std::move(many)));
        Value deep = Value::list({Value::integer(0), Value::integer(144), Value::integer(60)});
        for (int32_t level = 0; level < 100000; ++level)
            deep = Value::list({deep});
        add("deep", "list nested 100k deep", deep);
        Value self = Value::list({Value::integer(0), Value::integer(144), Value::integer(60)});
        self.append(self);
        self.append(Value::list({self, Value::integer(1)}));
        add("self", "list that contains itself", self);
        add("[:]", "empty property list", Value::propList());
        add("props", "property list with song keys",
            Value::propList({{Value::symbol("channel"), Value::integer(1)},
                             {Value::symbol("volume"), Value::integer(127)},
                             {Value::symbol("mute"), Value::integer(0)},
                             {Value::symbol("programchange"), Value::integer(0)},
                             {Value::symbol("name"), Value::string("sweep")},
                             {Value::symbol("tracks"), Value::list({Value::list()})}}));
    }
    ~ArgumentKinds() {
        // Reference counting cannot free a cycle: take the self-references out again.
        for (ArgumentKind& kind : kinds_) {
            if (kind.column != "self") continue;
            kind.value.setAt(5, Value());
            kind.value.setAt(4, Value());
        }
    }
    ArgumentKinds(const ArgumentKinds&) = delete;
    ArgumentKinds& operator=(const ArgumentKinds&) = delete;

    void add(std::string column, std::string description, Value value) {
        kinds_.push_back({std::move(column), std::move(description), std::move(value)});
    }
    const std::vector<ArgumentKind>& all() const { return kinds_; }

    // The numbers that also go inside well-formed lists: a tempo of 0, a tick of 2^31-1, ...
    std::vector<ArgumentKind> leaves() const {
        std::vector<ArgumentKind> numbers;
        for (const ArgumentKind& kind : kinds_) {
            const moa::ValueKind k = kind.value.kind();
            if (k == moa::kKindInteger || k == moa::kKindFloat)
                numbers.push_back({"in " + kind.column, kind.description, kind.value});
        }
        return numbers;
    }

  private:
    std::vector<ArgumentKind> kinds_;
};

// The numbers of a linear list and the lists inside it, depth first.
inline int32_t countLeaves(const Value& value) {
    if (value.kind() != moa::kKindList) {
        const moa::ValueKind k = value.kind();
        return k == moa::kKindInteger || k == moa::kKindFloat ? 1 : 0;
    }
    int32_t leaves = 0;
    for (int32_t i = 1; i <= value.count(); ++i)
        leaves += countLeaves(value.at(i));
    return leaves;
}

// A copy of value whose target-th number (from 0) is leaf, or every number when target is -1.
inline Value withLeaf(const Value& value, const Value& leaf, int32_t target, int32_t* seen) {
    const moa::ValueKind k = value.kind();
    if (k == moa::kKindInteger || k == moa::kKindFloat) {
        const int32_t index = (*seen)++;
        return target < 0 || index == target ? leaf : value;
    }
    if (k != moa::kKindList) return value;
    std::vector<Value> elements;
    for (int32_t i = 1; i <= value.count(); ++i)
        elements.push_back(withLeaf(value.at(i), leaf, target, seen));
    return Value::list(std::move(elements));
}

// Extra arguments to variable-argument methods: the table names none, so a few positions.
inline constexpr size_t kVariablePositions = 3;

inline size_t positionsOf(const host::MethodInfo& method) {
    return method.variableArguments ? kVariablePositions : method.argumentTypes.size();
}

inline std::string argumentLabel(const host::MethodInfo& method, size_t position) {
    if (position < method.argumentNames.size()) return method.argumentNames[position];
    return "argument " + std::to_string(position + 1);
}

// One call of the sweep: the declared arguments (the song object is the caller's business).
struct SweepCall {
    std::string column;  // the table column the call counts in
    std::string what;    // "trackNum = float NaN", "no arguments", ...
    std::vector<Value> args;
};

inline constexpr const char* kMissingColumn = "miss";

// Every call for one method: each kind in each position with sensible values elsewhere, each
// kind in every position at once, each kind as one extra argument, the numbers inside the
// sensible lists, all kinds as extra arguments, and the declared arguments cut short.
inline std::vector<SweepCall> callsFor(const host::MethodInfo& method, const ArgumentKinds& kinds,
                                       const std::vector<Value>& sensible) {
    std::vector<SweepCall> calls;
    const size_t positions = sensible.size();
    for (const ArgumentKind& kind : kinds.all()) {
        for (size_t p = 0; p < positions; ++p) {
            std::vector<Value> args = sensible;
            args[p] = kind.value;
            calls.push_back({kind.column, argumentLabel(method, p) + " = " + kind.description,
                             std::move(args)});
        }
        if (positions > 1) {
            calls.push_back({kind.column, "every argument = " + kind.description,
                             std::vector<Value>(positions, kind.value)});
        }
        std::vector<Value> extra = sensible;
        extra.push_back(kind.value);
        calls.push_back({kind.column, "extra argument = " + kind.description, std::move(extra)});
    }
    // Well-formed lists with a hostile number inside: in every place at once, then in each.
    for (const ArgumentKind& leaf : kinds.leaves()) {
        for (size_t p = 0; p < positions; ++p) {
            if (sensible[p].kind() != moa::kKindList) continue;
            const int32_t leaves = countLeaves(sensible[p]);
            for (int32_t target = -1; target < leaves; ++target) {
                std::vector<Value> args = sensible;
                int32_t seen = 0;
                args[p] = withLeaf(sensible[p], leaf.value, target, &seen);
                const std::string where =
                    target < 0 ? "every number" : "number " + std::to_string(target + 1);
                calls.push_back({leaf.column,
                                 argumentLabel(method, p) + " " + args[p].literal() + " (" + where +
                                     " " + leaf.description + ")",
                                 std::move(args)});
            }
        }
    }
    std::vector<Value> allExtra = sensible;
    for (const ArgumentKind& kind : kinds.all())
        allExtra.push_back(kind.value);
    calls.push_back({kMissingColumn, "every kind as extra arguments", std::move(allExtra)});
    for (size_t count = 0; count < positions; ++count) {
        calls.push_back({kMissingColumn,
                         std::to_string(count) + " of " + std::to_string(positions) + " arguments",
                         std::vector<Value>(sensible.begin(), sensible.begin() + count)});
    }
    return calls;
}

inline std::string describeCode(int32_t code) {
    return std::to_string(code);
}

inline std::string describeCodes(const std::set<int32_t>& codes) {
    std::string text = "{";
    for (int32_t code : codes)
        text += (text.size() > 1 ? ", " : "") + describeCode(code);
    return text + "}";
}

// Rows are "method (state)", columns the argument kinds; a cell is '.' when every call of it
// passed, else the mark of its first failure.
class SweepTable {
  public:
    explicit SweepTable(const ArgumentKinds& kinds) {
        for (const ArgumentKind& kind : kinds.all())
            columns_.push_back(kind.column);
        columns_.push_back(kMissingColumn);
        for (const ArgumentKind& leaf : kinds.leaves())
            columns_.push_back(leaf.column);
    }

    void pass(const std::string& row, const std::string& column) {
        touch(row);
        cells_[{row, column}];  // '.' unless a failure marks it
    }
    void fail(const std::string& row, const std::string& column, char mark,
              const std::string& detail) {
        touch(row);
        Cell& cell = cells_[{row, column}];
        if (cell.mark == '.') cell.mark = mark;
        failures_.push_back("[" + std::string(1, mark) + "] " + row + ", " + detail);
    }
    bool failed() const { return !failures_.empty(); }

    std::string render() const {
        size_t rowWidth = 6;
        for (const std::string& row : rows_)
            rowWidth = std::max(rowWidth, row.size());
        std::string text = pad("", rowWidth);
        for (const std::string& column : columns_)
            text += " " + pad(column, kCellWidth);
        text += "\n";
        for (const std::string& row : rows_) {
            text += pad(row, rowWidth);
            for (const std::string& column : columns_) {
                auto cell = cells_.find({row, column});
                const char mark = cell == cells_.end() ? ' ' : cell->second.mark;
                text += " " + pad(std::string(1, mark), kCellWidth);
            }
            text += "\n";
        }
        text +=
            "marks: . passed, C result code not allowed, R wrong Lingo result, I song invariant "
            "broken afterwards, P playing the song afterwards failed, S state not restorable, "
            "blank: no call\n";
        const size_t shown = std::min<size_t>(failures_.size(), 200);
        for (size_t i = 0; i < shown; ++i)
            text += failures_[i] + "\n";
        if (shown < failures_.size())
            text += "... and " + std::to_string(failures_.size() - shown) + " more\n";
        return text;
    }

  private:
    static constexpr size_t kCellWidth = 6;
    struct Cell {
        char mark = '.';
    };
    static std::string pad(const std::string& text, size_t width) {
        return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
    }
    void touch(const std::string& row) {
        if (rowSet_.insert(row).second) rows_.push_back(row);
    }

    std::vector<std::string> columns_;
    std::vector<std::string> rows_;
    std::set<std::string> rowSet_;
    std::map<std::pair<std::string, std::string>, Cell> cells_;
    std::vector<std::string> failures_;
};

// A call that does not come back names itself and ends the program, instead of leaving a CI job
// to time out without saying where.
class CallWatchdog {
  public:
    explicit CallWatchdog(std::chrono::seconds bound)
        : bound_(bound), thread_([this] { watch(); }) {}
    ~CallWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    void arm(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = std::move(what);
        armedAt_ = std::chrono::steady_clock::now();
        armed_ = true;
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

  private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (armed_ && std::chrono::steady_clock::now() - armedAt_ > bound_) {
                std::fprintf(stderr, "call did not return within %lld s: %s\n",
                             static_cast<long long>(bound_.count()), what_.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::chrono::seconds bound_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool armed_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point armedAt_;
    std::thread thread_;
};

}  // namespace hardening
