// How much of the calling thread's stack is left: the evaluator's depth budget is counted in
// levels, and a thread with a small stack (a low `ulimit -s`, a host's thread) runs out of bytes
// before it runs out of levels.
#pragma once

#include <cstddef>

namespace lingo {

// Bytes between the caller's frame and the low end of this thread's stack; a very large number
// when the stack's bounds cannot be read.
size_t stackRoom();

}  // namespace lingo
