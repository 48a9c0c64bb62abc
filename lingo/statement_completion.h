// Whether text typed line by line is whole yet: the message window runs a statement as soon as
// it is complete and gathers the lines of an open block (on ... end, if, repeat, case), an open
// bracket or a line ending in a continuation mark behind a continuation prompt.
#pragma once

#include <string_view>

namespace lingo {

// True when the text is the beginning of something the next lines may finish; false when it is
// complete, or wrong in a way no further line mends (running it reports the error).
bool needsMoreLines(std::string_view text);

}  // namespace lingo
