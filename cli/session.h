// A command's host: made once, with the Xtras of the folder loaded, and ended through finish.
#pragma once

#include <exception>
#include <ostream>
#include <vector>

#include "cli/command.h"
#include "host/host.h"

namespace quill {

// Loads every Xtra of context.xtrasFolder; load problems go to context.err, one line each,
// unless quiet.
host::Host& openHost(CommandContext& context, bool quiet = false);

// Runs the command; an exception that leaves it is reported on context.err ("out of memory" for
// an allocation that failed) and ends it with status 1.
int runCommand(const Command& command, CommandContext& context);
int reportFailure(std::exception_ptr failure, std::ostream& err);

// Ends a command with its exit status: unloads the Xtras (destroying the sequencer's own
// instance ends the process, with this status kept) and returns status to main.
int finish(int status);

}  // namespace quill
