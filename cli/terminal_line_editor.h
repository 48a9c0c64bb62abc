// The message window's line editor on a terminal: editing and history with the BSD line editor,
// the history kept between sessions (see history_file.h). Ctrl-C (the signal, or the key when the
// terminal passes it through) cancels the line being typed.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cli/line_editor.h"

namespace quill {

class TerminalLineEditor : public LineEditor {
  public:
    // historyFile: where the history is read from and written back by keepHistory (empty: none).
    explicit TerminalLineEditor(std::string historyFile);
    ~TerminalLineEditor() override;
    TerminalLineEditor(const TerminalLineEditor&) = delete;
    TerminalLineEditor& operator=(const TerminalLineEditor&) = delete;

    EnteredLine readLine(const std::string& prompt) override;
    void remember(const std::string& line) override;
    // Output held while a line is read is written above the line, which is drawn again.
    void showOutput(HeldOutput* output) override;

    // Cancels the line being read; only stores an atomic flag, so a signal handler may call it.
    static void cancelLine();
    // Ends the input: the line being read, and every later one, comes back as kEnd. Only stores
    // an atomic flag, for a signal handler that ends the session.
    static void endInput();

    // Writes the history back to its file: empty on success, else what failed.
    std::string keepHistory() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quill
