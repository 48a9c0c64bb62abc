#include "cli/session.h"

#include "cli/stop_signals.h"
#include "cli/xtra_settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

namespace quill {
namespace {

host::Host* sessionHost = nullptr;
int exitStatus = 0;

// The sequencer ends the process with status 0 when its own instance goes; the status of the
// command is what the program must report.
void keepExitStatus() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(statusAfterSignals(exitStatus));
}

}  // namespace

host::Host& openHost(CommandContext& context, bool quiet) {
    if (sessionHost != nullptr) return *sessionHost;
    // The synthesizer library loads SoundFont samples on an OpenMP pool whose threads, left to
    // their default, spin for a while after each piece of work: a good part of a short play's
    // CPU time for nothing. The pool reads its setting once, when an Xtra brings it in; a
    // user's own setting stands.
    setenv("OMP_WAIT_POLICY", "passive", 0);
    sessionHost = new host::Host;
    sessionHost->setSettings(&toldXtras);
    std::vector<std::string> errors;
    sessionHost->loadXtrasFolder(context.xtrasFolder, &errors);
    if (!quiet)
        for (const std::string& error : errors)
            context.err << "quill: " << error << std::endl;
    return *sessionHost;
}

int reportFailure(std::exception_ptr failure, std::ostream& err) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        err << "quill: out of memory" << std::endl;
    } catch (const std::exception& e) {
        err << "quill: " << e.what() << std::endl;
    } catch (...) {
        err << "quill: an unexpected failure" << std::endl;
    }
    return 1;
}

int runCommand(const Command& command, CommandContext& context) {
    try {
        return command.run(context);
    } catch (...) {
        return reportFailure(std::current_exception(), context.err);
    }
}

int finish(int status) {
    exitStatus = status;
    if (sessionHost != nullptr) {
        static bool registered = std::atexit(keepExitStatus) == 0;
        static_cast<void>(registered);
        host::Host* h = sessionHost;
        sessionHost = nullptr;
        delete h;
    }
    return status;
}

}  // namespace quill
