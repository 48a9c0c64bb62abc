// The registered method table text, read into method descriptions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

// Lines: "xtra NAME -- comment" (the header), "-- comment", "* name type arg, ..." (a global
// method), "name object me, type arg, ..." (a child method; its first object argument is the
// child itself and is not listed), "name *" (variable arguments). A method's selector is its
// 0-based position among the method lines. *xtraName gets NAME of the header ("" without one).
std::vector<MethodInfo> parseMethodTable(std::string_view text, std::string* xtraName);

// The table as `quill methods` shows it: one method a line, with selector and arguments.
std::string describeMethod(const MethodInfo& method);

}  // namespace host
