#include "lingo/script_runner.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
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

namespace {

// The file every handler of the text is read from, for messages.
void placeHandlers(Program& program, const std::string& file) {
    for (const auto& handler : program.handlers)
        handler->file = file;
    for (const auto& script : program.scripts)
        for (const auto& [key, handler] : script->handlers)
            handler->file = file;
}

// The folder of the file, absolute and with a trailing slash; the current folder's for "-".
std::string folderOf(const std::string& file) {
    std::error_code failed;
    std::filesystem::path path = std::filesystem::absolute(file == "-" ? "." : file, failed);
    if (failed) return {};
    std::string folder = (file == "-" ? path : path.parent_path()).lexically_normal().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

int ScriptRunner::addScript(std::string_view name, std::string_view source, std::string_view file) {
    Interpreter& s = *interpreter_;
    const std::string where(file.empty() ? name : file);
    lingo::ParseResult parsed;
    try {
        parsed = lingo::parseScript(source, name, &s.stopRequested);
    } catch (const std::bad_alloc&) {
        s.report(where, 0, "out of memory");
        return 1;
    }
    if (!parsed.error.empty()) {
        s.report(where, parsed.errorLine, parsed.error);
        return 1;
    }
    placeHandlers(parsed.program, where);
    const host::ScriptLockGuard scriptLock(s.host);
    for (const auto& script : parsed.program.scripts) {
        s.scripts[script->key] = script;
        s.fileScripts.push_back(script->key);
        for (size_t i = 0; i < script->globals.size(); ++i)
            s.declareGlobal(script->globals[i], script->globalNames[i]);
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

int ScriptRunner::runMore(std::string_view source, std::string_view file) {
    interpreter_->handlerFailed.store(false);
    const int status = run(source, file);
    interpreter_->stopRequested.store(false);
    interpreter_->stopQuietly.store(false);
    return status;
}

int ScriptRunner::run(std::string_view source, std::string_view file) {
    Interpreter& s = *interpreter_;
    const std::string where(file);
    lingo::ParseResult parsed;
    try {
        parsed = lingo::parse(source, &s.stopRequested);
    } catch (const std::bad_alloc&) {
        s.report(where, 0, "out of memory");
        return 1;
    }
    // A stop that came while the script was read ends it as one that comes while it runs.
    if (parsed.interrupted) {
        s.report(where, 0, "interrupted");
        return 130;
    }
    if (!parsed.error.empty()) {
        s.report(where, parsed.errorLine, parsed.error);
        return 1;
    }
    // A script block may not take the place of a script of its own file.
    for (const auto& script : parsed.program.scripts) {
        if (std::find(s.fileScripts.begin(), s.fileScripts.end(), script->key) !=
            s.fileScripts.end()) {
            s.report(where, script->line, "two scripts named \"" + script->name + "\"");
            return 1;
        }
    }
    placeHandlers(parsed.program, where);
    // Held until the end, whatever leaves the script.
    const host::ScriptLockGuard scriptLock(s.host);
    s.mainFile = where;
    s.currentFile = &s.mainFile;
    // The first file run names the folder; standard input and the window's lines keep it.
    if (s.moviePath.empty() || where != "-") s.moviePath = folderOf(where);
    s.program = std::move(parsed.program);
    for (const auto& script : s.program.scripts) {
        s.scripts[script->key] = script;
        for (size_t i = 0; i < script->globals.size(); ++i)
            s.declareGlobal(script->globals[i], script->globalNames[i]);
    }
    // A global line at the top level reaches every handler, whichever line it is on.
    for (const auto& statement : s.program.main)
        if (statement->kind == StatementKind::kGlobal)
            for (size_t i = 0; i < statement->parts().keys.size(); ++i)
                s.declareTopGlobal(statement->parts().keys[i], statement->parts().names[i]);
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
    frame.file = &s.mainFile;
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
        s.report(*s.currentFile, s.currentLine, "out of memory");
        status = 1;
    }
    if (s.handlerFailed.load()) status = 1;
    if (s.stopRequested.load() && !s.handlerFailed.load()) {
        if (s.stopQuietly.load()) {
            status = 1;
        } else {
            s.report(*s.currentFile, s.currentLine, "interrupted");
            status = 130;
        }
    }
    s.mainRunning = false;
    return status;
}

}  // namespace lingo
