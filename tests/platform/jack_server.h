// A private JACK server for one test program, and peer programs run against it. The server
// runs on the dummy driver under a name of its own (JACK_DEFAULT_SERVER is set for this
// process), so tests never meet a server someone else runs. The names come from a small fixed
// pool: the server registry frees the entry of a server that died only when a new server
// registers under the same name, so names made up afresh each run (from a process id, say)
// would fill its few entries after a few unclean exits.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bounded_call.h"

namespace jack_test {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A child process; stopped with SIGTERM and reaped when this goes.
class Process {
  public:
    Process(const std::vector<std::string>& arguments, const std::string& outputPath) {
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The child goes when the test program goes, however that ends: a server left
            // behind would hold its name for good.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output >= 0) {
                dup2(output, 1);
                dup2(output, 2);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // False once the process has ended (it is then reaped).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // Ends the process at once, as a crash would, and reaps it.
    void killNow() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using platform::callWithin;

// A JACK client of the test's own (a probe, a peer that records what reaches it), on the
// server JACK_DEFAULT_SERVER names or on the one given.
//
// Opening tries again for a while: a server busy on a loaded machine refuses a client now and
// then ("Cannot open ... client"), and one that is slow to answer is not waited for past the
// bound. Closing is bounded as the product's is: the library stops the client's threads by
// cancelling them and waits for the server to take the client out of its graph, and on a
// loaded machine (or under a sanitizer, whose runtime a cancelled thread may leave locked) that
// wait has been seen to last until the test's timeout. A close that overruns is left to finish
// on its own thread and fails the test saying so, rather than hang it.
class TestClient {
  public:
    static constexpr std::chrono::milliseconds kOpenBound{10000};
    static constexpr std::chrono::milliseconds kCloseBound{10000};

    explicit TestClient(std::string name, std::string server = {},
                        std::chrono::milliseconds openBound = kOpenBound)
        : name_(std::move(name)) {
        const auto end = std::chrono::steady_clock::now() + openBound;
        do {
            client_ = openOnce(server, end);
            if (client_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
    }
    ~TestClient() { close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ready() const { return client_ != nullptr; }
    jack_client_t* get() const { return client_; }

    // Closes the client; false (and a failure of the running test) when the close did not end
    // within its bound. Its ports' callbacks must be done with the owner before it goes: the
    // library calls nothing of ours once the close has returned, or once it was left.
    bool close() {
        jack_client_t* client = std::exchange(client_, nullptr);
        if (!client) return true;
        if (callWithin([client] { jack_client_close(client); }, kCloseBound)) return true;
        ADD_FAILURE() << "closing the JACK client \"" << name_ << "\" took more than "
                      << kCloseBound.count() << " ms; it is left open";
        return false;
    }

  private:
    // One try, bounded: an open that overruns is left to its thread, which closes the client
    // if it comes after all.
    jack_client_t* openOnce(const std::string& server, std::chrono::steady_clock::time_point end) {
        struct Open {
            std::mutex mutex;
            jack_client_t* client = nullptr;
            bool abandoned = false;
        };
        auto open = std::make_shared<Open>();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        const bool ended = callWithin(
            [open, name = name_, server] {
                jack_status_t status{};
                const auto options = static_cast<jack_options_t>(
                    JackNoStartServer | (server.empty() ? 0 : JackServerName));
                jack_client_t* client =
                    jack_client_open(name.c_str(), options, &status, server.c_str());
                std::lock_guard<std::mutex> guard(open->mutex);
                if (open->abandoned && client) {
                    jack_client_close(client);
                    return;
                }
                open->client = client;
            },
            std::max(left, std::chrono::milliseconds(1000)));
        std::lock_guard<std::mutex> guard(open->mutex);
        if (!ended) open->abandoned = true;
        return open->client;
    }

    std::string name_;
    jack_client_t* client_ = nullptr;
};

inline bool serverAnswers(const std::string& name) {
    // One try: a server that does not answer at once is someone else's or not there.
    return TestClient("quill-test-probe", name, std::chrono::milliseconds(0)).ready();
}

// Whether a port of that name is registered on the test's server.
inline bool portExists(const std::string& port) {
    TestClient probe("quill-test-probe");
    return probe.ready() && jack_port_by_name(probe.get(), port.c_str()) != nullptr;
}

inline void silent(const char*) {}

// Whether a program is found on PATH.
inline bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

class JackServer {
  public:
    // kRealtime: the server and its clients' process threads run real-time where the system
    // lets them (otherwise as kPlain), so that peers on a loaded machine keep up with the cycles
    // and their input is not lost.
    enum Mode { kPlain, kRealtime };
    // The server that JACK_DEFAULT_SERVER named before is named again when this one goes.
    // kComesAndGoes: a server that the test ends and starts again, under a name of this
    // process's own, since a pooled name that is free while it is down would be taken by
    // another test program's server. Only ended (end, never kill) servers may have such names:
    // an ending server frees its registry entry.
    enum Naming { kPooled, kComesAndGoes };
    explicit JackServer(Mode mode = kPlain, Naming naming = kPooled)
        : mode_(mode), log_("/tmp/quill-platform-jackd-" + std::to_string(getpid()) + ".log") {
        if (const char* before = std::getenv("JACK_DEFAULT_SERVER")) namedBefore_ = before;
        setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(&silent);
        jack_set_info_function(&silent);
        if (naming == kComesAndGoes) {
            name_ = "quill-returning-" + std::to_string(getpid());
            running_ = start();
        }
        for (int slot = 0; slot < 6 && !running_ && naming == kPooled; ++slot) {
            name_ = "quill-platform-test-" + std::to_string(slot);
            if (serverAnswers(name_)) continue;  // another test program's
            running_ = start();
        }
        pointed_ = running_;
        if (pointed_) setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    ~JackServer() {
        if (server_) server_->stop();
        std::remove(log_.c_str());
        if (!pointed_) return;
        if (namedBefore_.empty())
            unsetenv("JACK_DEFAULT_SERVER");
        else
            setenv("JACK_DEFAULT_SERVER", namedBefore_.c_str(), 1);
    }

    // Ends the server as a user or service manager does (SIGTERM): it tells its clients and
    // frees its name, which a killed server's keeps until its process id is free.
    void end() {
        if (server_) server_->stop();
        running_ = false;
    }
    // Starts the server again under its name, after an end or a kill; false when it did not
    // come up.
    bool restart() {
        if (server_) server_->stop();
        running_ = start();
        return running_;
    }

    bool running() const { return running_; }
    // Kills the server with SIGKILL, leaving its registration behind as a crash does; the next
    // server started under the same pooled name takes the entry over.
    void kill() {
        if (server_) server_->killNow();
        running_ = false;
    }
    // Stops the server where it is (SIGSTOP), as a machine that hangs would, and lets it go on.
    // A process of its own lets it go on after at most bound whatever becomes of the test: a
    // stopped server would keep its name, and the end signal it got stays pending until then.
    // The process holds nothing of the test's (the test's runner waits for its output to close)
    // and lets go of a server that ended before.
    void freeze(std::chrono::seconds bound = std::chrono::seconds(30)) {
        if (!server_ || !server_->started()) return;
        const int server = static_cast<int>(syscall(SYS_pidfd_open, server_->pid(), 0));
        if (server < 0) return;
        server_->signal(SIGSTOP);
        if (fork() == 0) {
            for (int fd = 0; fd < 1024; ++fd)
                if (fd != server) close(fd);
            pollfd ended{server, POLLIN, 0};
            if (poll(&ended, 1, static_cast<int>(bound.count() * 1000)) == 0)
                syscall(SYS_pidfd_send_signal, server, SIGCONT, nullptr, 0);
            _exit(0);
        }
        close(server);
    }
    void thaw() {
        if (server_) server_->signal(SIGCONT);
    }
    std::string why() const { return "jackd did not answer: " + readFile(log_); }
    // What the server has written so far (its reports of clients late for a cycle among it).
    std::string log() const { return readFile(log_); }

    // Runs a peer program against this server; its output goes to a file of its own.
    std::unique_ptr<Process> peer(const std::vector<std::string>& arguments,
                                  const std::string& outputPath) {
        return std::make_unique<Process>(arguments, outputPath);
    }

    const std::string& name() const { return name_; }

  private:
    // Runs jackd under name_; true once it answers. One that ends at once lost the name to
    // another.
    bool start() {
        std::vector<std::string> arguments{"jackd", "-n", name_};
        if (mode_ == kPlain) arguments.push_back("--no-realtime");
        for (const char* a : {"-d", "dummy", "-r", "48000", "-p", "256"})
            arguments.push_back(a);
        server_ = std::make_unique<Process>(arguments, log_);
        return eventually([&] { return !server_->running() || serverAnswers(name_); },
                          std::chrono::milliseconds(10000)) &&
               server_->running();
    }

    Mode mode_;
    std::string name_;
    std::string log_;
    std::string namedBefore_;
    std::unique_ptr<Process> server_;
    bool running_ = false;
    bool pointed_ = false;  // JACK_DEFAULT_SERVER names this server
};

// One server per test program, stopped when the program ends.
inline JackServer& server() {
    static JackServer instance;
    return instance;
}

}  // namespace jack_test
