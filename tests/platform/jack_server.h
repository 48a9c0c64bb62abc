// A private JACK server for one test program, and peer programs run against it. The server
// runs on the dummy driver under a name of its own (JACK_DEFAULT_SERVER is set for this
// process), so tests never meet a server someone else runs.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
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

inline bool serverAnswers() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("quill-test-probe", JackNoStartServer, &status);
    if (!client) return false;
    jack_client_close(client);
    return true;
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
    JackServer()
        : name_("quill-test-" + std::to_string(getpid())), log_("/tmp/" + name_ + "-jackd.log") {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(&silent);
        jack_set_info_function(&silent);
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r",
                                     "48000", "-p", "256"},
            log_);
        running_ =
            server_->started() && eventually(serverAnswers, std::chrono::milliseconds(10000));
    }
    ~JackServer() {
        server_->stop();
        std::remove(log_.c_str());
    }

    bool running() const { return running_; }
    std::string why() const { return "jackd did not answer: " + readFile(log_); }

    // Runs a peer program against this server; its output goes to a file of its own.
    std::unique_ptr<Process> peer(const std::vector<std::string>& arguments,
                                  const std::string& outputPath) {
        return std::make_unique<Process>(arguments, outputPath);
    }

  private:
    std::string name_;
    std::string log_;
    std::unique_ptr<Process> server_;
    bool running_ = false;
};

// One server per test program, stopped when the program ends.
inline JackServer& server() {
    static JackServer instance;
    return instance;
}

}  // namespace jack_test
