// The lexer and the parser decide: what they reject only at the end of the text is open.
#include "lingo/statement_completion.h"

#include <algorithm>
#include <string>

#include "lingo/lexer.h"
#include "lingo/syntax.h"

namespace lingo {

bool needsMoreLines(std::string_view text) {
    const std::string source(text);
    const int lines = static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
    // A line after the text that no lexer accepts: an error before it is in the text itself.
    const LexResult probe = tokenize(source + "\n\x01");
    if (!probe.error.empty() && probe.errorLine <= lines) return false;
    // The text lexes up to its end but not alone: a bracket is still open.
    if (!tokenize(source).error.empty()) return true;
    // A word on a next line joins the last one when a continuation mark ends the text.
    const LexResult joined = tokenize(source + "\nx");
    const std::vector<Token>& tokens = joined.tokens;
    // The tokens end in x, a line end and the end: before x is the text's own line end unless
    // the lines were joined.
    if (joined.error.empty() && tokens.size() >= 4 &&
        tokens[tokens.size() - 4].kind != TokenKind::kNewline)
        return true;
    // The parser wanted more when it stopped at the end of the text, past its last line.
    const ParseResult parsed = parse(source + "\n");
    return !parsed.error.empty() && parsed.errorLine > lines;
}

}  // namespace lingo
