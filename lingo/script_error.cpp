#include "lingo/script_error.h"

namespace lingo {

[[gnu::noinline]] void failAt(int line, const std::string& message) {
    throw ScriptError{line, message};
}

[[gnu::noinline]] void failAt(int line, const char* message) {
    throw ScriptError{line, message};
}

}  // namespace lingo
