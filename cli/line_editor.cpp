#include "cli/line_editor.h"

namespace quill {

EnteredLine StreamLines::readLine(const std::string&) {
    EnteredLine line;
    if (!std::getline(in_, line.text)) return line;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.kind = EnteredLine::kLine;
    return line;
}

}  // namespace quill
