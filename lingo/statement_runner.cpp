#include "lingo/statement_runner.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "host/value_body.h"
#include "lingo/builtins.h"
#include "lingo/chunks.h"
#include "lingo/interpreter.h"
#include "lingo/operators.h"
#include "lingo/parent_script_object.h"

namespace lingo {
namespace {

using host::foldedCase;

// Sets an object's property, a failure reported on the line.
void setPropertyOn(ParentScriptObject& object, const std::string& key, const std::string& name,
                   Value v, int line) {
    try {
        setProperty(object, key, name, std::move(v));
    } catch (const ScriptFailure& failure) {
        throw ScriptError{line, failure.message};
    }
}

}  // namespace

[[gnu::noinline]] Flow StatementRunner::execute(const Block& block, CallFrame& frame) {
    for (const auto& statement : block) {
        if (in_.isMainThread()) {
            in_.currentLine = statement->line;
            if (frame.file != nullptr) in_.currentFile = frame.file;
        }
        Flow flow = executeGuarded(*statement, frame);
        // Objects that only hold each other are freed between statements, where nothing
        // but values refers to them.
        if (in_.objects->collectionDue()) in_.objects->collect();
        // Handler calls waiting for the lock are served between statements.
        if (in_.mainRunning && in_.isMainThread()) in_.host.yieldScriptLock();
        in_.checkpoint();
        if (flow != Flow::kNormal) return flow;
    }
    return Flow::kNormal;
}

// A statement whose allocation fails ends the script with an error, not the process.
Flow StatementRunner::executeGuarded(const Statement& s, CallFrame& frame) {
    Interpreter::Deeper deeper(in_, s.line);
    try {
        return executeOne(s, frame);
    } catch (const std::bad_alloc&) {
        failAt(s.line, "out of memory");
    } catch (const std::length_error&) {
        failAt(s.line, "out of memory");
    }
}

// As with expressions, each kind of statement has a function of its own, out of line.
[[gnu::noinline]] Flow StatementRunner::executeOne(const Statement& s, CallFrame& frame) {
    switch (s.kind) {
        case StatementKind::kAssign:
            assignStatement(s, frame);
            break;
        case StatementKind::kAssignIndex:
            assignIndex(s, frame);
            break;
        case StatementKind::kCall:
            callStatement(s, frame);
            break;
        case StatementKind::kPut:
            put(s, frame);
            break;
        case StatementKind::kReturn:
            returnStatement(s, frame);
            return Flow::kReturn;
        case StatementKind::kIf:
            return ifStatement(s, frame);
        case StatementKind::kRepeatWhile:
            return repeatWhile(s, frame);
        case StatementKind::kCase:
            return caseStatement(s, frame);
        case StatementKind::kRepeatWith:
            return repeatWith(s, frame);
        case StatementKind::kRepeatIn:
            return repeatIn(s, frame);
        case StatementKind::kExitRepeat:
            return Flow::kExitRepeat;
        case StatementKind::kNextRepeat:
            return Flow::kNextRepeat;
        case StatementKind::kWait:
            wait(s, frame);
            break;
        case StatementKind::kGlobal:
            declareGlobals(s, frame);
            break;
        case StatementKind::kDelete:
            deleteChunk(s, frame);
            break;
        case StatementKind::kSetThe:
            in_.the.set(s, frame);
            break;
        case StatementKind::kSetProperty:
            setPropertyOf(s, frame);
            break;
        case StatementKind::kDo:
            return doStatement(s, frame);
        case StatementKind::kNothing:
            break;
        case StatementKind::kHalt:
            in_.halted.store(true);
            throw HaltScript{};
    }
    return Flow::kNormal;
}

[[gnu::noinline]] void StatementRunner::callStatement(const Statement& s, CallFrame& frame) {
    in_.evaluator.evaluate(*s.value, frame);
}

[[gnu::noinline]] void StatementRunner::declareGlobals(const Statement& s, CallFrame& frame) {
    for (size_t i = 0; i < s.parts().keys.size(); ++i) {
        frame.declaredGlobals[s.parts().keys[i]] = true;
        if (frame.topLevel)
            in_.declareTopGlobal(s.parts().keys[i], s.parts().names[i]);
        else
            in_.declareGlobal(s.parts().keys[i], s.parts().names[i]);
    }
}

[[gnu::noinline]] void StatementRunner::assignStatement(const Statement& s, CallFrame& frame) {
    if (appendToItself(s, frame)) return;
    in_.assign(frame, s.key, in_.evaluator.evaluate(*s.value, frame));
}

// s = s & x (or &&, or a longer chain of them) where s holds a string: the rest is appended to
// that string, in place when the variable alone holds it, so that a loop of such statements is
// linear overall instead of copying the string each time. False when the statement is another.
bool StatementRunner::appendToItself(const Statement& s, CallFrame& frame) {
    const Expression& e = *s.value;
    if (e.kind != ExpressionKind::kBinary || e.links.empty() ||
        (e.links.front().op != Operator::kJoin && e.links.front().op != Operator::kJoinWithSpace) ||
        e.items.front()->kind != ExpressionKind::kVariable || e.items.front()->key != s.key)
        return false;
    const Value* slot = in_.find(frame, s.key);
    if (slot == nullptr || slot->kind() != moa::kKindString) return false;
    Value held = *slot;  // the left side is read first, as the join reads it
    std::string rest;
    for (size_t i = 1; i < e.items.size(); ++i) {
        Value b = in_.evaluator.evaluate(*e.items[i], frame);
        const OperatorLink& link = e.links[i - 1];
        try {
            appendJoined(rest, b, link.op == Operator::kJoinWithSpace);
            checkJoinedLength(held.textLength() + rest.size());
        } catch (const ScriptFailure& failure) {
            failAt(link.line, failure.message);
        }
    }
    // The evaluation may have given the variable another value; if not, it lets go of the
    // string, so that held may be the one reference left.
    if (Value* now = in_.find(frame, s.key);
        now != nullptr && host::ValueAccess::bits(*now) == host::ValueAccess::bits(held))
        *now = Value();
    try {
        if (!held.appendInPlace(rest)) held = Value::string(held.asString() + rest);
    } catch (...) {
        in_.assign(frame, s.key, held);  // unchanged: an append that fails changes nothing
        throw;
    }
    in_.assign(frame, s.key, std::move(held));
    return true;
}

[[gnu::noinline]] void StatementRunner::assignIndex(const Statement& s, CallFrame& frame) {
    Value list = in_.evaluator.evaluate(*s.target, frame);
    Value index = in_.evaluator.evaluate(*s.parts().index, frame);
    Value v = in_.evaluator.evaluate(*s.value, frame);
    if (ParentScriptObject* object = parentScriptObject(list);
        object != nullptr && index.kind() == moa::kKindSymbol) {
        setPropertyOn(*object, foldedCase(index.asString()), index.asString(), std::move(v),
                      s.line);
        return;
    }
    // x.name = v of a value with no properties to set (an Xtra's name among them).
    if (index.kind() == moa::kKindSymbol && list.kind() != moa::kKindList &&
        list.kind() != moa::kKindPropList)
        throw ScriptError{s.line, "the " + index.asString() +
                                      " of needs an object or a property list, not " + shown(list)};
    try {
        if (list.kind() == moa::kKindPropList && index.kind() != moa::kKindInteger)
            callBuiltin("setaProp", {list, index, v});
        else
            callBuiltin("setAt", {list, index, v});
    } catch (const ScriptFailure& failure) {
        throw ScriptError{s.line, failure.message};
    }
}

[[gnu::noinline]] void StatementRunner::put(const Statement& s, CallFrame& frame) {
    Value v = in_.evaluator.evaluate(*s.value, frame);
    if (s.target) {
        try {
            in_.evaluator.store(*s.target, s.mode, v, frame);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{s.line, failure.message};
        }
        return;
    }
    auto shown = [&](const Value& value) {
        try {
            return shownByPut(value);
        } catch (const ScriptFailure& failure) {
            throw ScriptError{s.line, failure.message};
        }
    };
    std::string text = shown(v);
    for (const auto& more : s.parts().more)
        text += " " + shown(in_.evaluator.evaluate(*more, frame));
    // RETURN inside a value shows as a line break.
    std::replace(text.begin(), text.end(), '\r', '\n');
    in_.out << text << std::endl;
}

std::string StatementRunner::shownByPut(const Value& v) const {
    return printedLiteral(v, in_.floatPrecision);
}

[[gnu::noinline]] void StatementRunner::deleteChunk(const Statement& s, CallFrame& frame) {
    const Expression& target = *s.target;
    Evaluator::ChunkBounds b = in_.evaluator.chunkBounds(target, frame);
    std::string made = chunkDelete(b.text, target.chunk, b.from, b.to, in_.itemDelimiter);
    try {
        in_.evaluator.store(*target.items[0], PutMode::kInto, Value::string(made), frame);
    } catch (const ScriptFailure& failure) {
        throw ScriptError{s.line, failure.message};
    }
}

// set the name of x to v, the name of x = v
[[gnu::noinline]] void StatementRunner::setPropertyOf(const Statement& s, CallFrame& frame) {
    Value target = in_.evaluator.evaluate(*s.target, frame);
    Value v = in_.evaluator.evaluate(*s.value, frame);
    if (ParentScriptObject* object = parentScriptObject(target))
        return setPropertyOn(*object, s.key, s.key, std::move(v), s.line);
    if (target.kind() == moa::kKindPropList) {
        target.setProp(Value::symbol(s.key), std::move(v));
        return;
    }
    throw ScriptError{
        s.line, "the " + s.key + " of needs an object or a property list, not " + shown(target)};
}

// The text parsed and its statements run here, in the frame of the statement.
[[gnu::noinline]] Flow StatementRunner::doStatement(const Statement& s, CallFrame& frame) {
    std::string text = displayText(in_.evaluator.evaluate(*s.value, frame));
    Interpreter::TextLevel level(in_, s.line);
    ParseResult parsed = parse(text);
    if (!parsed.error.empty())
        throw ScriptError{s.line, "do: " + parsed.error + " (line " +
                                      std::to_string(parsed.errorLine) + " of the text)"};
    if (!parsed.program.handlers.empty())
        throw ScriptError{s.line, "do: the text cannot define handlers"};
    if (!parsed.program.scripts.empty())
        throw ScriptError{s.line, "do: the text cannot define scripts"};
    // Kept alive while its statements run: a handler they call may run another do.
    auto program = std::make_shared<Program>(std::move(parsed.program));
    Flow flow = execute(program->main, frame);
    return flow == Flow::kReturn ? flow : Flow::kNormal;
}

[[gnu::noinline]] void StatementRunner::returnStatement(const Statement& s, CallFrame& frame) {
    frame.returned = s.value ? in_.evaluator.evaluate(*s.value, frame) : Value();
}

[[gnu::noinline]] Flow StatementRunner::ifStatement(const Statement& s, CallFrame& frame) {
    for (const auto& branch : s.parts().branches) {
        if (condition(*branch.condition, frame)) return execute(branch.body, frame);
    }
    return execute(s.parts().elseBlock, frame);
}

[[gnu::noinline]] Flow StatementRunner::repeatWhile(const Statement& s, CallFrame& frame) {
    while (condition(*s.parts().condition, frame)) {
        in_.checkpoint();
        Flow flow = execute(s.parts().body, frame);
        if (flow == Flow::kExitRepeat) break;
        if (flow == Flow::kReturn) return flow;
    }
    return Flow::kNormal;
}

[[gnu::noinline]] Flow StatementRunner::caseStatement(const Statement& s, CallFrame& frame) {
    Value subject = in_.evaluator.evaluate(*s.value, frame);
    for (const auto& branch : s.parts().branches) {
        for (const auto& label : branch.values) {
            Value v = in_.evaluator.evaluate(*label, frame);
            bool same = false;
            try {
                same = compare(Operator::kEqual, subject, v);
            } catch (const ScriptFailure&) {
            }
            if (same) return execute(branch.body, frame);
        }
    }
    return execute(s.parts().elseBlock, frame);
}

[[gnu::noinline]] Flow StatementRunner::repeatIn(const Statement& s, CallFrame& frame) {
    Value list = in_.evaluator.evaluate(*s.value, frame);
    if (list.kind() != moa::kKindList && list.kind() != moa::kKindPropList)
        throw ScriptError{s.line, "repeat with ... in needs a list"};
    for (int32_t i = 1; i <= list.count(); ++i) {
        in_.checkpoint();
        in_.assign(frame, s.key, list.at(i));
        Flow flow = execute(s.parts().body, frame);
        if (flow == Flow::kExitRepeat) break;
        if (flow == Flow::kReturn) return flow;
    }
    return Flow::kNormal;
}

bool StatementRunner::condition(const Expression& e, CallFrame& frame) {
    Value v = in_.evaluator.evaluate(e, frame);
    try {
        return truth(v);
    } catch (const ScriptFailure& failure) {
        throw ScriptError{e.line, failure.message};
    }
}

[[gnu::noinline]] Flow StatementRunner::repeatWith(const Statement& s, CallFrame& frame) {
    auto bound = [&](const Expression& e) -> int64_t {
        std::optional<Value> n = numeric(in_.evaluator.evaluate(e, frame));
        if (!n) throw ScriptError{s.line, "repeat with needs numbers"};
        return n->kind() == moa::kKindInteger ? n->asInt() : roundedInt(n->asDouble());
    };
    int64_t from = bound(*s.parts().start);
    int64_t to = bound(*s.parts().limit);
    int64_t step = s.down ? -1 : 1;
    for (int64_t i = from; s.down ? i >= to : i <= to; i += step) {
        in_.checkpoint();
        in_.assign(frame, s.key, Value::integer(static_cast<int32_t>(i)));
        Flow flow = execute(s.parts().body, frame);
        if (flow == Flow::kExitRepeat) break;
        if (flow == Flow::kReturn) return flow;
    }
    return Flow::kNormal;
}

// The lock is given up for the wait, so the notifier's handler calls run meanwhile.
[[gnu::noinline]] void StatementRunner::wait(const Statement& s, CallFrame& frame) {
    std::optional<Value> n = numeric(in_.evaluator.evaluate(*s.value, frame));
    if (!n) throw ScriptError{s.line, "wait needs a number of milliseconds"};
    double ms = std::max(0.0, n->asDouble());
    if (in_.waitLimit >= 0) ms = std::min(ms, static_cast<double>(in_.waitLimit));
    if (in_.waitBudget >= 0) {
        ms = std::min(ms, in_.waitBudget);
        in_.waitBudget -= ms;
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::microseconds(static_cast<int64_t>(std::min(ms, 1e12) * 1000));
    const host::ScriptLockRelease released(in_.host);
    while (!in_.handlerFailed.load() && !in_.stopRequested.load() && !in_.halted.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(20)));
    }
}

}  // namespace lingo
