// A program run on a pseudo-terminal of its own, as a person runs it at a terminal: keys typed
// into it, the screen read back, signals sent, and the terminal's modes as they were before it
// started and as it left them.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Terminal {
  public:
    static constexpr std::chrono::seconds kPatience{20};  // generous: the machine may be loaded

    // Starts quill ARGS (or program ARGS) on a terminal of its own, with the virtual MIDI
    // backend and no sound; env is added to the test environment and wins over both.
    Terminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             std::string program = std::string(QUILL_BIN_DIR) + "/quill") {
        int terminal = -1;
        if (openpty(&fd_, &terminal, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(terminal, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            close(fd_);
            if (login_tty(terminal) != 0) _exit(127);
            setenv("QUILL_MIDI", "virtual", 1);
            setenv("QUILL_AUDIO", "null", 1);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{program.data()};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(terminal);
    }
    ~Terminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) { kill(pid_, number); }

    void type(const std::string& keys) {
        ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the screen until text appears after what earlier waits consumed; the screen since
    // then, up to and including text (what was read after it stays for the next wait).
    std::string waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const size_t found = screen_.find(text, consumed_);
            if (found != std::string::npos) {
                const size_t end = found + text.size();
                std::string seen = screen_.substr(consumed_, end - consumed_);
                consumed_ = end;
                return seen;
            }
            if (std::chrono::steady_clock::now() > deadline || !readSome()) {
                ADD_FAILURE() << "\"" << text << "\" did not appear; the screen after the last "
                              << "wait:\n"
                              << screen_.substr(consumed_);
                return "";
            }
        }
    }

    // Everything the program has written so far.
    const std::string& screen() {
        while (readSome(0) && pending_) {
        }
        return screen_;
    }

    // Waits for the program to end: its exit status (128 + the signal's number when a signal
    // ended it), or -1 when it had to be killed.
    int exitStatus() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        int raw = 0;
        while (waitpid(pid_, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end; the screen after the last wait:\n"
                              << screen_.substr(consumed_);
                return -1;
            }
            readSome();  // the terminal must not fill up
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ended_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    // The terminal's modes before the program started, and now (as it left them once it ended).
    const termios& modesBefore() const { return before_; }
    termios modesNow() const {
        termios now{};
        tcgetattr(fd_, &now);
        return now;
    }

  private:
    bool readSome(int waitMs = 100) {
        pollfd ready{fd_, POLLIN, 0};
        pending_ = false;
        if (poll(&ready, 1, waitMs) < 0) return false;
        if ((ready.revents & (POLLIN | POLLHUP)) == 0) return true;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;  // the program closed its terminal
        screen_.append(buffer, static_cast<size_t>(n));
        pending_ = true;
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    termios before_{};
    bool ended_ = false;
    bool pending_ = false;
    std::string screen_;
    size_t consumed_ = 0;
};

// Whether condition comes true within a terminal's patience.
inline bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + Terminal::kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The modes that a program must give back, compared as `stty -g` would print them.
inline bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

}  // namespace testing_support
