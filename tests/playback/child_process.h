// A program run beside the test (the JACK peers), its standard output written to a file, ended
// by its own process id when the object goes away, and killed when the test program ends
// without that (a failed assertion in a test whose objects are never destroyed): a peer left
// running would answer under the same name in the test's next try. Killed, since a JACK peer
// whose server is gone may not end on SIGTERM.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace live_test {

class ChildProcess {
  public:
    ChildProcess(std::vector<std::string> argv, std::string outputPath)
        : outputPath_(std::move(outputPath)) {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The signal comes when the forking thread ends; the tests fork on their main thread.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
            const int out = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            std::vector<char*> args;
            for (std::string& arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Asks the program to end; one that has not ended ten seconds later is killed. (A killed
    // JACK server leaves its name registered, so it gets time to end by itself.)
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Everything the program has written so far.
    std::string output() const {
        std::ifstream in(outputPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string outputPath_;
    pid_t pid_ = -1;
};

}  // namespace live_test
