#include "cli/terminal_line_editor.h"

#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "cli/history_file.h"
#include "cli/terminal_modes.h"

namespace quill {
namespace {

std::atomic<bool> cancelRequested{false};
std::atomic<bool> endRequested{false};

constexpr wchar_t kCancelKey = 3;  // Ctrl-C
constexpr int kHistorySize = 1000;
// How often a read looks for a cancel request, an end and output held.
constexpr std::chrono::milliseconds kPollWait{50};

// The columns the text takes on the terminal.
size_t displayWidth(const char* from, const char* to) {
    std::mbstate_t decoding{};
    size_t columns = 0;
    while (from < to) {
        wchar_t character = 0;
        const size_t used =
            std::mbrtowc(&character, from, static_cast<size_t>(to - from), &decoding);
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            decoding = std::mbstate_t{};
            ++from;
            ++columns;
            continue;
        }
        const int width = wcwidth(character);
        columns += width > 0 ? static_cast<size_t>(width) : 0;
        from += used;
    }
    return columns;
}

}  // namespace

struct TerminalLineEditor::State {
    std::string historyFile;
    std::vector<std::string> entries;
    std::vector<std::string> added;  // this session's, which keepHistory adds to the file
    std::string prompt;
    HeldOutput* shown = nullptr;  // output held while a line is read
    EditLine* editor = nullptr;
    History* history = nullptr;
    bool cancelled = false;
    cli::TerminalModes modes;  // given back on every way out
    termios between{};         // while statements run
    std::mbstate_t decoding{};

    static State& of(EditLine* editor) {
        void* data = nullptr;
        el_get(editor, EL_CLIENTDATA, &data);
        return *static_cast<State*>(data);
    }

    static char* promptOf(EditLine* editor) { return of(editor).prompt.data(); }

    // Reads a character, a byte at a time, looking for a cancel request between polls. The
    // editor puts its own mode in force for each line; its reads are made never to wait, so that
    // a Ctrl-C that empties the input between the poll and the read is seen at once.
    static int readCharacter(EditLine* editor, wchar_t* character) {
        State& state = of(editor);
        termios mode{};
        if (state.modes.active() && tcgetattr(STDIN_FILENO, &mode) == 0 &&
            (mode.c_cc[VMIN] != 0 || mode.c_cc[VTIME] != 0)) {
            cli::neverWait(mode);
            state.modes.apply(mode);
        }
        for (;;) {
            if (endRequested.load()) return 0;
            if (state.shown != nullptr && state.shown->waiting()) showHeld(editor);
            if (cancelRequested.exchange(false)) {
                *character = kCancelKey;
                return 1;
            }
            char byte = 0;
            const cli::TerminalInput input = cli::readTerminal(&byte, 1, kPollWait);
            if (input.failed) return -1;
            if (input.bytes == 0) {
                if (input.hungUp) return 0;  // nothing more will come
                continue;
            }
            wchar_t decoded = 0;
            const size_t used = std::mbrtowc(&decoded, &byte, 1, &state.decoding);
            if (used == static_cast<size_t>(-2)) continue;  // more bytes of one character
            if (used == static_cast<size_t>(-1)) {
                state.decoding = std::mbstate_t{};
                continue;  // not a character: dropped
            }
            *character = used == 0 ? L'\0' : decoded;
            return 1;
        }
    }

    // Writes the held output where the line was and draws the line again below it.
    static void showHeld(EditLine* editor) {
        State& state = of(editor);
        const LineInfo* line = el_line(editor);
        int width = 0;
        if (el_get(editor, EL_GETTC, "co", &width) != 0 || width <= 0) width = 80;
        const size_t before =
            displayWidth(state.prompt.data(), state.prompt.data() + state.prompt.size()) +
            displayWidth(line->buffer, line->cursor);
        // Up to the prompt's row, from its first column on cleared.
        std::string erase = "\r";
        if (const size_t rows = before / static_cast<size_t>(width); rows > 0)
            erase += "\x1b[" + std::to_string(rows) + "A";
        erase += "\x1b[J";
        std::fputs(erase.c_str(), stdout);
        std::fflush(stdout);
        state.shown->writeHeld();  // whole lines, so the line is drawn again on a row of its own
        el_set(editor, EL_REFRESH);
    }

    static unsigned char cancel(EditLine* editor, int) {
        of(editor).cancelled = true;
        return CC_NEWLINE;
    }
};

TerminalLineEditor::TerminalLineEditor(std::string historyFile)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    std::setlocale(LC_CTYPE, "");
    // Between lines, while statements run, the terminal stays out of canonical mode: keys typed
    // ahead wait for the next line as they are (a Ctrl-D in a canonical line would be lost when
    // the editor takes the terminal over), and signals still come from Ctrl-C.
    if (s.modes.active()) {
        s.between = s.modes.asItWas();
        s.between.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        cli::neverWait(s.between);
        s.modes.apply(s.between);
    }
    s.historyFile = std::move(historyFile);
    s.entries = loadHistory(s.historyFile);
    s.history = history_init();
    HistEvent event;
    history(s.history, &event, H_SETSIZE, kHistorySize);
    for (const std::string& entry : s.entries)
        history(s.history, &event, H_ENTER, entry.c_str());
    s.editor = el_init("quill", stdin, stdout, stderr);
    el_set(s.editor, EL_CLIENTDATA, &s);
    el_set(s.editor, EL_EDITOR, "emacs");
    el_set(s.editor, EL_PROMPT, &State::promptOf);
    el_set(s.editor, EL_HIST, history, s.history);
    el_set(s.editor, EL_GETCFN, &State::readCharacter);
    el_set(s.editor, EL_ADDFN, "quill-cancel", "cancel the line", &State::cancel);
    el_set(s.editor, EL_BIND, "^C", "quill-cancel", nullptr);
    el_source(s.editor, nullptr);  // the person's own ~/.editrc
}

TerminalLineEditor::~TerminalLineEditor() {
    State& s = *state_;
    el_end(s.editor);
    history_end(s.history);
    // The modes give the terminal back as they go.
}

void TerminalLineEditor::showOutput(HeldOutput* output) {
    state_->shown = output;
}

void TerminalLineEditor::cancelLine() {
    cancelRequested.store(true);
}

void TerminalLineEditor::endInput() {
    endRequested.store(true);
}

std::string TerminalLineEditor::keepHistory() const {
    return appendHistory(state_->historyFile, state_->added);
}

EnteredLine TerminalLineEditor::readLine(const std::string& prompt) {
    if (endRequested.load()) return EnteredLine{};
    State& s = *state_;
    s.prompt = prompt;
    s.cancelled = false;
    cancelRequested.store(false);
    // Output of other threads waits while the line is read, and comes after it at the latest.
    struct Holding {
        explicit Holding(HeldOutput* o) : output(o) {
            if (output != nullptr) output->hold();
        }
        ~Holding() {
            if (output != nullptr) output->release();
        }
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;
        HeldOutput* output;
    } holding(s.shown);
    int count = 0;
    const char* text = el_gets(s.editor, &count);
    // The editor leaves the terminal in canonical mode; back out of it at once.
    if (s.modes.active()) s.modes.apply(s.between);
    EnteredLine line;
    if (endRequested.load()) return line;
    if (s.cancelled) {
        std::fputs("^C\n", stdout);
        std::fflush(stdout);
        line.kind = EnteredLine::kCancelled;
        return line;
    }
    if (text == nullptr || count <= 0) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return line;
    }
    line.kind = EnteredLine::kLine;
    line.text.assign(text, static_cast<size_t>(count));
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r'))
        line.text.pop_back();
    return line;
}

void TerminalLineEditor::remember(const std::string& line) {
    State& s = *state_;
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    if (!s.entries.empty() && s.entries.back() == line) return;
    HistEvent event;
    history(s.history, &event, H_ENTER, line.c_str());
    s.entries.push_back(line);
    s.added.push_back(line);
}

}  // namespace quill
