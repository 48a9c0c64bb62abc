#include "lingo/script_runner.h"

#include <algorithm>
#include <new>
#include <thread>

#include "lingo/interpreter.h"
#include "lingo/operators.h"
#include "lingo/syntax.h"

namespace lingo {

using host::foldedCase;

ScriptRunner::ScriptRunner(Host& host, std::ostream& out, std::ostream& err, std::string prefix)
    : interpreter_(std::make_unique<Interpreter>(host, out, err, std::move(prefix))) {}

ScriptRunner::~ScriptRunner() {
    // Under the lock no handler of ours is running, and none starts after the removal.
    const host::ScriptLockGuard scriptLock(interpreter_->host);
    for (const std::string& name : interpreter_->registered)
        interpreter_->host.removeHandler(name);
    // Objects held only by each other go too.
    interpreter_->objects->release();
}

int ScriptRunner::addScript(std::string_view name, std::string_view source) {
    Interpreter& s = *interpreter_;
    lingo::ParseResult parsed;
    try {
        parsed = lingo::parseScript(source, name, &s.stopRequested);
    } catch (const std::bad_alloc&) {
        s.report(ScriptError{0, "out of memory", std::string(name)});
        return 1;
    }
    if (!parsed.error.empty()) {
        s.report(ScriptError{parsed.errorLine, parsed.error, std::string(name)});
        return 1;
    }
    const host::ScriptLockGuard scriptLock(s.host);
    for (const auto& script : parsed.program.scripts) {
        s.scripts[script->key] = script;
        s.fileScripts.push_back(script->key);
    }
    return 0;
}

void ScriptRunner::requestStop() {
    interpreter_->stopRequested.store(true);
}

void ScriptRunner::requestQuietStop() {
    interpreter_->stopQuietly.store(true);
    interpreter_->stopRequested.store(true);
}

void ScriptRunner::limitRun(int64_t statements, int32_t waitMilliseconds,
                            int32_t totalWaitMilliseconds) {
    interpreter_->stepLimit = statements;
    interpreter_->waitLimit = waitMilliseconds;
    interpreter_->waitBudget = totalWaitMilliseconds;
}

Value ScriptRunner::global(std::string_view name) const {
    auto found = interpreter_->globals.find(foldedCase(name));
    return found == interpreter_->globals.end() ? Value() : found->second;
}

int ScriptRunner::runMore(std::string_view source) {
    interpreter_->handlerFailed.store(false);
    const int status = run(source);
    interpreter_->stopRequested.store(false);
    interpreter_->stopQuietly.store(false);
    return status;
}

int ScriptRunner::run(std::string_view source) {
    Interpreter& s = *interpreter_;
    lingo::ParseResult parsed;
    try {
        parsed = lingo::parse(source, &s.stopRequested);
    } catch (const std::bad_alloc&) {
        s.report(0, "out of memory");
        return 1;
    }
    // A stop that came while the script was read ends it as one that comes while it runs.
    if (parsed.interrupted) {
        s.report(0, "interrupted");
        return 130;
    }
    if (!parsed.error.empty()) {
        s.report(parsed.errorLine, parsed.error);
        return 1;
    }
    // A script block may not take the place of a script of its own file.
    for (const auto& script : parsed.program.scripts) {
        if (std::find(s.fileScripts.begin(), s.fileScripts.end(), script->key) !=
            s.fileScripts.end()) {
            s.report(script->line, "two scripts named \"" + script->name + "\"");
            return 1;
        }
    }
    // Held until the end, whatever leaves the script.
    const host::ScriptLockGuard scriptLock(s.host);
    s.program = std::move(parsed.program);
    for (const auto& script : s.program.scripts)
        s.scripts[script->key] = script;
    for (const auto& handler : s.program.handlers) {
        s.handlers[handler->key] = handler;
        s.host.setHandler(handler->name, [interpreter = interpreter_.get(),
                                          handler](const std::vector<Value>& args) {
            return interpreter->callFromHost(handler, args);
        });
        s.registered.insert(handler->name);
    }
    s.mainThread = std::this_thread::get_id();
    s.mainRunning = true;
    int status = 0;
    CallFrame frame;
    frame.topLevel = true;
    const lingo::FloatPrecisionScope precision(s.floatPrecision);
    try {
        s.statements.execute(s.program.main, frame);
    } catch (const ScriptError& error) {
        s.report(error);
        status = 1;
    } catch (const StopScript&) {
        status = 1;
    } catch (const HaltScript&) {
    } catch (const std::bad_alloc&) {
        s.report(s.currentLine, "out of memory");
        status = 1;
    }
    if (s.handlerFailed.load()) status = 1;
    if (s.stopRequested.load() && !s.handlerFailed.load()) {
        if (s.stopQuietly.load()) {
            status = 1;
        } else {
            s.report(s.currentLine, "interrupted");
            status = 130;
        }
    }
    s.mainRunning = false;
    return status;
}

}  // namespace lingo
