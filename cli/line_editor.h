// Where the message window reads its lines: a terminal's line editor, or plain lines of a stream.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace quill {

struct EnteredLine {
    enum Kind { kLine, kCancelled, kEnd };
    Kind kind = kEnd;  // kCancelled: Ctrl-C; kEnd: Ctrl-D or the end of the input
    std::string text;
};

class LineEditor {
  public:
    virtual ~LineEditor() = default;
    virtual EnteredLine readLine(const std::string& prompt) = 0;
    // A line worth recalling later (kept in the history where there is one).
    virtual void remember(const std::string& line) = 0;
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
