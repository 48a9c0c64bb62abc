// Where the message window reads its lines: a terminal's line editor, or plain lines of a stream.
#pragma once

#include <istream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace quill {

struct EnteredLine {
    enum Kind { kLine, kCancelled, kEnd };
    Kind kind = kEnd;  // kCancelled: Ctrl-C; kEnd: Ctrl-D or the end of the input
    std::string text;
};

// The window's output, as the editor may take it over while it reads a line: what other threads
// write meanwhile (a handler called while the window is idle) is held, in order, until the editor
// writes it out above the line it draws, which it then draws again. Written through out() and
// err(), which go to their targets directly while nothing is held.
class HeldOutput {
  public:
    HeldOutput(std::streambuf* out, std::streambuf* err) : out_(*this, out), err_(*this, err) {}
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    std::streambuf* out() { return &out_; }
    std::streambuf* err() { return &err_; }

    // From here on output is held; until release, which writes out what was held.
    void hold();
    void release();
    // Whether output waits; writeHeld writes it out, and holding goes on.
    bool waiting();
    void writeHeld();

  private:
    // Held beyond this, output goes out at once (over the line, but nothing is lost).
    static constexpr size_t kMostHeld = size_t{1} << 22;

    class Gate : public std::streambuf {
      public:
        Gate(HeldOutput& owner, std::streambuf* target) : owner_(owner), target_(target) {}

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize n) override;
        int sync() override;

      private:
        HeldOutput& owner_;
        std::streambuf* target_;
    };

    // With mutex_ held.
    bool put(std::streambuf* target, const char* text, std::streamsize n);
    void writeHeldLocked();

    std::mutex mutex_;
    bool holding_ = false;
    size_t heldSize_ = 0;
    std::vector<std::pair<std::streambuf*, std::string>> held_;  // in the order written
    Gate out_;
    Gate err_;
};

class LineEditor {
  public:
    virtual ~LineEditor() = default;
    virtual EnteredLine readLine(const std::string& prompt) = 0;
    // A line worth recalling later (kept in the history where there is one).
    virtual void remember(const std::string& line) = 0;
    // The output an editor that draws its line takes over while it reads one (see HeldOutput);
    // one that draws nothing leaves it alone.
    virtual void showOutput(HeldOutput* output) { static_cast<void>(output); }
};

// Lines of a stream, without prompts or history.
class StreamLines : public LineEditor {
  public:
    explicit StreamLines(std::istream& in) : in_(in) {}
    EnteredLine readLine(const std::string& prompt) override;
    void remember(const std::string&) override {}

  private:
    std::istream& in_;
};

}  // namespace quill
