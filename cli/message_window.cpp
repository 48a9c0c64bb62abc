#include "cli/message_window.h"

#include <atomic>
#include <streambuf>
#include <string>

#include "cli/stop_signals.h"
#include "lingo/script_runner.h"
#include "lingo/statement_completion.h"

namespace quill {
namespace {

std::atomic<lingo::ScriptRunner*> runningStatement{nullptr};
std::atomic<bool> windowEnded{false};

bool ending() {
    return stopSignal() != 0 || windowEnded.load();
}

// Puts "-- " before every line written through it.
class CommentedLines : public std::streambuf {
  public:
    explicit CommentedLines(std::streambuf* target) : target_(target) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (atLineStart_ && target_->sputn("-- ", 3) != 3) return traits_type::eof();
        atLineStart_ = traits_type::to_char_type(c) == '\n';
        return target_->sputc(traits_type::to_char_type(c));
    }
    int sync() override { return target_->pubsync(); }

  private:
    std::streambuf* target_;
    bool atLineStart_ = true;
};

bool isQuit(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = line.find_last_not_of(" \t");
    std::string word = line.substr(first, last - first + 1);
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "quit";
}

// A stop that comes from here on stops the statement, even before it starts.
void runStatement(lingo::ScriptRunner& runner, const std::string& text,
                  std::string_view file = "-") {
    runningStatement.store(&runner);
    if (!ending()) runner.runMore(text, file);
    runningStatement.store(nullptr);
}

}  // namespace

bool interruptMessageWindow() {
    lingo::ScriptRunner* runner = runningStatement.load();
    if (runner == nullptr) return false;
    runner->requestStop();
    return true;
}

void endMessageWindow() {
    windowEnded.store(true);
    interruptMessageWindow();
}

int runMessageWindow(host::Host& host, LineEditor& lines, std::ostream& out, std::ostream& err,
                     std::string_view script, const std::vector<ParentScriptText>& parentScripts,
                     std::string_view scriptFile) {
    // The runner writes whole lines, flushed, under the script lock: a handler called while the
    // window waits for a line may print too, so the window itself never touches the streams. The
    // editor holds that output while it reads a line and shows it above the line.
    windowEnded.store(false);
    HeldOutput screen(out.rdbuf(), err.rdbuf());
    CommentedLines commented(screen.out());
    std::ostream printed(&commented);
    std::ostream errors(screen.err());
    lines.showOutput(&screen);
    struct Shown {
        ~Shown() { lines.showOutput(nullptr); }
        LineEditor& lines;
    } shown{lines};
    lingo::ScriptRunner runner(host, printed, errors);
    for (const ParentScriptText& parent : parentScripts)
        if (runner.addScript(parent.name, parent.source, parent.file) != 0) return 1;
    if (!script.empty()) runStatement(runner, std::string(script), scriptFile);
    if (ending()) return windowEnded.load() ? 1 : 0;
    std::string gathered;
    for (;;) {
        const EnteredLine line =
            lines.readLine(gathered.empty() ? kMessagePrompt : kContinuationPrompt);
        if (line.kind == EnteredLine::kEnd || windowEnded.load()) break;
        if (line.kind == EnteredLine::kCancelled) {
            gathered.clear();
            continue;
        }
        if (gathered.empty() && isQuit(line.text)) break;
        gathered += gathered.empty() ? line.text : "\n" + line.text;
        if (lingo::needsMoreLines(gathered)) continue;
        // A block is one entry of the history, recalled whole.
        lines.remember(gathered);
        runStatement(runner, gathered);
        gathered.clear();
        if (ending()) break;  // SIGTERM or SIGHUP, or output that cannot be written
    }
    return windowEnded.load() ? 1 : 0;
}

}  // namespace quill
