// quill: plays, inspects and scripts songs through the Xtras, the way the authoring host would.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "cli/sequencer_session.h"
#include "cli/session.h"
#include "cli/settings_file.h"
#include "cli/stop_signals.h"
#include "platform/midi/output_loss_notice.h"
#include "timebase/file_channels.h"

namespace {

std::string programFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string exe(path);
    size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// QUILL_XTRAS, else the folder a build puts beside the program's (build/Xtras beside build/bin),
// else the one installed with it (PREFIX/lib/quill/Xtras beside PREFIX/bin).
std::string defaultXtras() {
    if (const char* env = std::getenv("QUILL_XTRAS"); env != nullptr && *env != '\0') return env;
    const std::string folder = programFolder();
    struct stat info {};
    const std::string built = folder + "/" + QUILL_BUILT_XTRAS;
    if (::stat(built.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return built;
    return folder + "/" + QUILL_INSTALLED_XTRAS;
}

// The status, or 1 when the standard output could not be written whole (a full disk, a closed
// pipe): a command's output that went nowhere is a failure, said on standard error.
int writtenOut(int status) {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return status;
    // A stream that failed before keeps no errno; a closed pipe is known by its signal.
    const int error = errno != 0 ? errno : (quill::stopSignal() == SIGPIPE ? EPIPE : 0);
    std::cerr << "quill: cannot write the output: "
              << (error != 0 ? std::strerror(error) : "write failed") << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Past the file size limit (ulimit -f) a write fails with EFBIG, reported where it is made,
    // and the temporary output is removed, instead of the program ending with it left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // A closed pipe makes writes fail, to be reported, instead of ending the program unseen;
    // the commands that play stop on it (installStopSignals).
    std::signal(SIGPIPE, SIG_IGN);
    // Only the commands that play or show a file keep its channels and events, and they tell the
    // Xtra so (cli/xtra_settings.h); the engine reads the environment where the command tells
    // nothing, so a setting inherited from the caller's environment must not reach a script.
    unsetenv(timebase::kFileChannelsVariable);
    unsetenv(timebase::kFileEventsVariable);
    // Names a pipe of this program's own only, made by the commands that watch the output.
    unsetenv(platform::midi::kOutputLossVariable);
    std::vector<std::string> args;
    std::string xtras;
    bool operands = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        operands = operands || a == "--";
        if (operands) {
            args.push_back(std::move(a));
        } else if (a == "--xtras") {
            if (i + 1 >= argc) {
                std::cerr << "quill: --xtras needs a folder" << std::endl;
                return 2;
            }
            xtras = argv[++i];
        } else if (a.rfind("--xtras=", 0) == 0) {
            xtras = a.substr(8);
        } else {
            args.push_back(std::move(a));
        }
    }
    if (xtras.empty()) xtras = defaultXtras();

    // quill alone on a terminal opens the message window; elsewhere it shows the usage.
    const bool window = args.empty() && isatty(STDIN_FILENO) == 1;
    std::string name = args.empty() ? (window ? "run" : "help") : args[0];
    if (name == "--help" || name == "-h") name = "help";
    if (name == "--version") {
        std::cout << "quill " << QUILL_VERSION << std::endl;
        return writtenOut(0);
    }
    const quill::Command* command = quill::findCommand(name);
    if (command == nullptr) {
        std::cerr << "quill: unknown command \"" << name << "\" (see quill help)" << std::endl;
        return 2;
    }
    quill::CommandContext context{
        std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), xtras,
        std::cout, std::cerr};
    if (std::string problem; !quill::splitOptionValues(*command, &context.args, &problem)) {
        std::cerr << "quill: " << problem << "\nusage: quill " << command->usage << std::endl;
        return 2;
    }
    // Every command answers -h and --help; run's own help is its language.
    if (name != "run" && quill::asksForHelp(context.args)) {
        quill::describeCommand(*command, std::cout);
        return writtenOut(0);
    }
    // The settings file fills in what neither the command line nor the environment says. The
    // fallback's second run finds them in the environment the first left, which said already
    // what was wrong with the file.
    std::ostringstream saidBefore;
    quill::applySettingsFile(quill::isFallbackRun() ? saidBefore : std::cerr);
    int status = quill::runCommand(*command, context);
    if (args.empty() && !window) status = 2;  // quill alone: the usage, as for bad usage
    try {
        return quill::finish(writtenOut(status));
    } catch (...) {
        return quill::reportFailure(std::current_exception(), std::cerr);
    }
}
